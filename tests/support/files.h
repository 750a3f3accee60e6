#pragma once

// Files as the tests read and write them.

#include <QByteArray>
#include <QFile>
#include <QString>

// A whole file; `ifUnreadable` when it cannot be read.
inline QByteArray fileContents(const QString& path, const QByteArray& ifUnreadable = {}) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifUnreadable;
}

// The file made or emptied, then holding exactly `contents`; false when that failed.
inline bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}
