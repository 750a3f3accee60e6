#include "app/qt/frmmain.h"

#include "app/qt/look.h"

#include "modbus/protocol.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

frmMain::frmMain(std::unique_ptr<SerialComponent> comm, MessageSink& messages, QString programDir,
                 QWidget* parent)
    : QWidget(parent), comm_(std::move(comm)), commLink_(*comm_), messageLink_(messages),
      form_(controls_, commLink_, messageLink_, programDir.toStdString()) {
    Q_INIT_RESOURCE(resources);
    look::installFontSubstitutes();
    setupUi(this);
    MSComm1 = comm_.get();
    bindControls();
    bindForm();
    look::dress(*this);
    keepRepaintsSmall();
    wireControls();
    Form_Load();
}

frmMain::~frmMain() = default;

QString frmMain::defaultProgramDir() {
    return QCoreApplication::applicationDirPath();
}

QString frmMain::settingsFilePath() const {
    return QString::fromStdString(form_.settingsFilePath());
}

QString frmMain::settingsSavePath() const {
    return QString::fromStdString(form_.settingsSavePath());
}

template <class Binding, class Widget> Binding* frmMain::bind(Widget* widget) {
    auto binding = std::make_unique<Binding>(widget);
    Binding* bound = binding.get();
    bound_.push_back(std::move(binding));
    return bound;
}

// The form's named controls, each over its widget.
void frmMain::bindForm() {
    using namespace qtform;
    form::Controls& c = controls_;
    c.txtStationID = bind<LineEditText>(txtStationID);
    c.txtFunID = bind<LineEditText>(txtFunID);
    c.txtStartID = bind<LineEditText>(txtStartID);
    c.txtDataLength = bind<LineEditText>(txtDataLength);
    c.PictureShow = bind<WidgetControl>(static_cast<QWidget*>(PictureShow));
    for (std::size_t i = 0; i < txtValue.size(); ++i)
        c.txtValue[i] = bind<LineEditText>(txtValue[i]);
    c.Combo1 = bind<ComboList>(Combo1);
    c.Combo2 = bind<ComboList>(Combo2);
    c.imgNotConnected = bind<LampImage>(imgNotConnected);
    c.ImgYellow = bind<LampImage>(ImgYellow);
    c.imgConnected = bind<LampImage>(imgConnected);
    c.lblCounter = bind<LabelText>(lblCounter);
    c.lblErrCounter = bind<LabelText>(lblErrCounter);
    for (std::size_t i = 0; i < txtsetValue.size(); ++i)
        c.txtsetValue[i] = bind<LineEditText>(txtsetValue[i]);
    for (std::size_t i = 0; i < txtSetID.size(); ++i)
        c.txtSetID[i] = bind<LineEditText>(txtSetID[i]);
    c.txtTimerSet = bind<LineEditText>(txtTimerSet);
    boundTimer_ = std::make_unique<Timer>(Timer2);
    c.Timer2 = boundTimer_.get();
    c.txtCommand = bind<LineEditText>(txtCommand);
    c.txtState = bind<PlainText>(txtState);
}

// The control arrays and the controls a form file cannot hold.
void frmMain::bindControls() {
    lblsetValue = {lblsetValue_0, lblsetValue_1, lblsetValue_2, lblsetValue_3, lblsetValue_4};
    txtsetValue = {txtsetValue_0, txtsetValue_1, txtsetValue_2, txtsetValue_3, txtsetValue_4};
    cmdREAD = {cmdREAD_0, cmdREAD_1, cmdREAD_2, cmdREAD_3, cmdREAD_4};
    cmdSet = {cmdSet_0, cmdSet_1, cmdSet_2, cmdSet_3, cmdSet_4};
    txtSetID = {txtSetID_0, txtSetID_1};
    txtValue = {txtValue_0, txtValue_1, txtValue_2, txtValue_3};

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setTimerType(Qt::PreciseTimer);

    for (QComboBox* combo : {Combo1, Combo2}) {
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setCurrentIndex(-1);
    }
    Combo1->setEditText(QStringLiteral("COM4"));
    Combo2->setEditText(QStringLiteral("19200"));
}

// The lamps and the counters change at every poll, the reading often. Painted opaque, in the
// window's grey, each lamp and counter repaints alone, and a new reading repaints its box and the
// reading panel under it; see-through, each change would repaint the frame and the window
// behind too. (The lamps are opaque in the form already; this keeps them so.) The counters keep
// the size the form gives them, so a new count does not ask their frame for a new layout.
void frmMain::keepRepaintsSmall() {
    for (QWidget* changing : std::initializer_list<QWidget*>{
             imgNotConnected, ImgYellow, imgConnected, lblCounter, lblErrCounter, PictureShow})
        changing->setAutoFillBackground(true);
    for (QLabel* counter : {lblCounter, lblErrCounter})
        counter->setFixedSize(counter->size());
}

void frmMain::wireControls() {
    connect(Combo1, &QComboBox::activated, this, [this] { Combo1_Click(); });
    keepTypingUnselected(Combo1);
    keepTypingUnselected(Combo2);
    connect(cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    connect(comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    connect(Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    for (int i = 0; i < modbus::kParameterRows; ++i) {
        connect(cmdREAD[static_cast<std::size_t>(i)], &QPushButton::clicked, this,
                [this, i] { cmdREAD_Click(i); });
        connect(cmdSet[static_cast<std::size_t>(i)], &QPushButton::clicked, this,
                [this, i] { cmdSet_Click(i); });
    }
    connect(cmdReadAdd, &QPushButton::clicked, this, &frmMain::cmdReadAdd_Click);
    connect(cmdChangeID, &QPushButton::clicked, this, &frmMain::cmdChangeID_Click);
    // Each time the port list opens, its items say what they open.
    Combo1->view()->installEventFilter(this);
}

// Typing into a list's edit field leaves no item selected (and raises no click), while the
// typed text stays as it is.
void frmMain::keepTypingUnselected(QComboBox* combo) {
    QLineEdit* edit = combo->lineEdit();
    // Leaving the field or pressing Enter would otherwise select an item whose text matches
    // what was typed, and report it as picked.
    QObject::disconnect(edit, &QLineEdit::editingFinished, combo, nullptr);
    QObject::disconnect(edit, &QLineEdit::returnPressed, combo, nullptr);
    connect(edit, &QLineEdit::textEdited, combo, [combo, edit](const QString& typed) {
        if (combo->currentIndex() == -1)
            return;
        const int cursor = edit->cursorPosition();
        const QSignalBlocker blockCombo(combo);
        const QSignalBlocker blockEdit(edit);
        combo->setCurrentIndex(-1);
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    });
}

void frmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // A stored port that could not be opened is told once the window is up.
    if (form_.startupOpenFailed())
        QTimer::singleShot(0, this, [this] { form_.windowShown(); });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Combo1->view() && event->type() == QEvent::Show)
        describePortsInList();
    return QWidget::eventFilter(watched, event);
}

// Each item of the port list carries, as its tooltip, what picking it opens (the form's
// portDescriptions()). Worked out afresh each time the list opens, so an adapter plugged in
// meanwhile shows up, and never while it is closed.
void frmMain::describePortsInList() {
    const std::vector<std::string> described = form_.portDescriptions();
    QAbstractItemModel* items = Combo1->model();
    // The tooltip is read from the item when it is asked for; left to signal the change, the
    // list would rewrite its edit field for the current item.
    const QSignalBlocker quiet(items);
    for (int k = 0; k < Combo1->count() && k < static_cast<int>(described.size()); ++k)
        items->setData(items->index(k, 0), QString::fromStdString(described[std::size_t(k)]),
                       Qt::ToolTipRole);
}

QLabel* frmMain::lampInFront() const {
    const QObjectList& stack = Picture2->children(); // back to front
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        if (*it == imgNotConnected || *it == ImgYellow || *it == imgConnected)
            return static_cast<QLabel*>(*it);
    }
    return nullptr;
}
