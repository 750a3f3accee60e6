/*
 * Shows each message as a modal QMessageBox with one OK button, warning icon only when asked.
 */
#include "app/qt/messagesink.h"

#include <QMessageBox>

void MessageBoxSink::show(const QString& text, const QString& title, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent_);
    box.exec();
}
