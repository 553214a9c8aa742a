/*
 * Runs the dial dialog. The constructor copies the layout's controls into named members, connects
 * their signals and opens a line in FormCreate. Each activation refills the list from the owner's
 * labels, and picking a row puts its dialable characters in the number box. The ring button checks
 * the box and starts a call. The static LineCallback then finds the dialog through the instance
 * value given to lineOpen, shows each call state in the status panel, hangs up once connected,
 * dials again after a disconnect and enables the button again. The handles hLineApp, hLine and
 * hCall are shared by the methods and the callback, and 0 means none.
 */
#include "dial/ui/DialDialog.h"

#include "ui_DialDialog.h"

#include "dial/DialNumber.h"
#include "widgets/Dialogs.h"
#include "widgets/WindowKit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <utility>

using namespace kestovar;
using namespace kestovar::line;

namespace {

// The box's limit for typed text; setNumber raises it only for a longer number put there.
constexpr int kTypedLength = 15;
// Height in pixels that FormActivate gives each list row.
constexpr int kRowHeight = 13;

}  // namespace

DialDialog::DialDialog(QWidget* owner)
    : QDialog(owner),
      ui_(std::make_unique<Ui::DialDialog>())
{
    ui_->setupUi(this);
    // The callback and the other methods use these members rather than going through ui_.
    lblPhone = ui_->lblPhone;
    edtPhone = ui_->edtPhone;
    lbPhones = ui_->lbPhones;
    btnRing = ui_->btnRing;
    BitBtnOk = ui_->BitBtnOk;
    StatusBar = ui_->StatusBar;

    // A dialog border without title-bar buttons; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(185, 119);
    setFont(WindowFont(11));

    // The panel takes the whole bar (stretch 1) and shows plain text, so a status is never read as
    // markup.
    panel_ = new QLabel(StatusBar);
    panel_->setObjectName(QStringLiteral("pnlStatus"));
    panel_->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(panel_, 1);

    lbPhones->setFocus();
    // QLabel has no clicked signal, so the label's clicks are detected in eventFilter; the box and
    // the list have Enter redirected there.
    lblPhone->installEventFilter(this);
    edtPhone->installEventFilter(this);
    lbPhones->installEventFilter(this);

    connect(BitBtnOk, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnRing, &QPushButton::clicked, this, [this] { btnRingClick(); });
    connect(lbPhones, &QListWidget::itemClicked, this, [this] { lbPhonesClick(); });
    // Moving through the list with the keys picks the row as a click does.
    connect(lbPhones, &QListWidget::currentRowChanged, this, [this](int row) {
        // filling_ hides the row changes that clear() and the first insert cause in FormActivate,
        // and row is -1 when the list is empty.
        if (!filling_ && row >= 0)
            lbPhonesClick();
    });
    connect(edtPhone, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Once a long number is shortened, typing is held to what is left.
        edtPhone->setMaxLength(std::max<int>(kTypedLength, text.size()));
    });

    // Called after the status panel exists, because a failure writes to it.
    FormCreate();
}

DialDialog::~DialDialog()
{
    // The line is closed before its registration is shut down.
    if (hLine != 0)
        lineClose(hLine);
    if (hLineApp != 0)
        lineShutdown(hLineApp);
}

void DialDialog::FormCreate()
{
    CallParams = {};
    // The line layer reads dwTotalSize to learn how large the parameter block is.
    CallParams.dwTotalSize = sizeof(LINECALLPARAMS);
    CallParams.dwBearerMode = LINEBEARERMODE_VOICE;
    CallParams.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;

    DWORD devices = 0;
    // A negative result means failure. With no devices there is nothing to open, so the
    // registration is released at once.
    if (lineInitialize(&hLineApp, LineCallback, nullptr, &devices) < 0) {
        hLineApp = 0;
    } else if (devices == 0) {
        lineShutdown(hLineApp);
        hLineApp = 0;
    } else {
        DWORD version = 0;
        LINEEXTENSIONID extension{};
        // The version agreed here is the one lineOpen is given.
        if (lineNegotiateAPIVersion(hLineApp, 0, 0x00010000, 0x10000000, &version, &extension) <
            0) {
            lineShutdown(hLineApp);
            hLineApp = 0;
        } else if (lineOpen(hLineApp,
                            LINEMAPPER,
                            &hLine,
                            version,
                            0,
                            reinterpret_cast<DWORD_PTR>(this),
                            LINECALLPRIVILEGE_NONE,
                            0,
                            &CallParams) < 0) {
            // Every handle is zeroed, so the destructor calls neither close function.
            lineShutdown(hLineApp);
            hLineApp = 0;
            hLine = 0;
        }
    }
    // Whichever step failed, the panel reports it, since hLine stays 0 in each failing branch.
    if (hLine == 0)
        setStatus(QStringLiteral("Error!!"));
}

void DialDialog::FormActivate()
{
    filling_ = true;
    lbPhones->clear();
    for (const char* name : {"lblPhone1", "lblPhone2", "lblPhone3"}) {
        // Rows come from the owner's children found by object name; a missing owner or label, or
        // an empty text, adds no row, so the list holds 0 to 3 rows.
        const auto* label =
            parent() ? parent()->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        if (!label || label->text().isEmpty())
            continue;
        auto* row = new QListWidgetItem(label->text(), lbPhones);
        row->setSizeHint(QSize(lbPhones->viewport()->width(), kRowHeight));
    }
    filling_ = false;
}

void DialDialog::lbPhonesClick()
{
    const QListWidgetItem* row = lbPhones->currentItem();
    if (!row)
        return;
    // The row's spaces, brackets and dashes go before the number reaches the box.
    const std::u16string number = KeepDialChars(View(row->text()));
    setNumber(QString::fromUtf16(number.data(), static_cast<qsizetype>(number.size())));
}

void DialDialog::lblPhoneClick()
{
    // Clicking the label empties the box; the limit drops back to kTypedLength.
    setNumber(QString());
}

void DialDialog::setNumber(const QString& number)
{
    // The limit is raised before setText, because setText cuts text to maxLength: a 20-character
    // number needs a limit of 20 first.
    edtPhone->setMaxLength(std::max<int>(kTypedLength, number.size()));
    edtPhone->setText(number);
}

bool DialDialog::CheckPhone()
{
    const char* warning = nullptr;
    // Only Ok returns without a message box; each other verdict chooses its warning.
    switch (kestovar::CheckPhone(View(edtPhone->text()))) {
    case PhoneVerdict::Ok: return true;
    case PhoneVerdict::Empty: warning = "Введите сначало номер телефона!"; break;
    case PhoneVerdict::BadChars: warning = "Ошибка! Недопустимые символы."; break;
    case PhoneVerdict::TooLong: warning = "Номер слишком длинный: не более 30 цифр."; break;
    }
    MessageDlg(this, QString::fromUtf8(warning), BoxKind::Warning, BoxButton::Ok);
    return false;
}

void DialDialog::btnRingClick()
{
    if (!CheckPhone())
        return;
    // Digits and commas alone by now, after a "+" or not.
    const QByteArray number = edtPhone->text().toLatin1();
    // hCall receives the new call, which the callback later drops and deallocates.
    if (lineMakeCall(hLine, &hCall, number.constData(), 0, &CallParams) < 0) {
        setStatus(QStringLiteral("Error in lineMakeCall"));
        return;
    }
    // Cleared for the new call so an earlier handover is not reported for it; the button stays
    // disabled until the callback enables it.
    handedOver_ = false;
    btnRing->setEnabled(false);
}

QString DialDialog::status() const
{
    return panel_->text();
}

void DialDialog::setStatus(const QString& text)
{
    panel_->setText(text);
}

bool DialDialog::event(QEvent* event)
{
    // The base class handles the event first; every activation refills the list, and so does a
    // Show that comes from the program rather than the window system.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate ||
        (event->type() == QEvent::Show && !event->spontaneous()))
        FormActivate();
    return handled;
}

bool DialDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A click counts only when a left press on the label ends with a left release inside it; the
    // label still receives its events, since false is returned.
    if (watched == lblPhone) {
        if (event->type() == QEvent::MouseButtonPress)
            phonePressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (event->type() == QEvent::MouseButtonRelease && phonePressed_) {
            phonePressed_ = false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                lblPhone->rect().contains(mouse->position().toPoint()))
                lblPhoneClick();
        }
        return false;
    }
    // Enter in the box or the list goes to "Набрать" rather than dialling;
    // a second Enter then presses it.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnRing->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DialDialog::LineCallback(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                              DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR /*dwParam3*/)
{
    // The instance is the dialog pointer that FormCreate passed to lineOpen.
    auto* f = reinterpret_cast<DialDialog*>(dwCallbackInstance);
    if (!f)
        return;
    if (dwMessage == LINE_REPLY) {
        // For LINE_REPLY, dwParam2 holds the result of an asynchronous request; a negative result
        // gives the button back for another try.
        if (static_cast<LONG>(dwParam2) < 0) {
            f->setStatus(QStringLiteral("Reply error"));
            f->btnRing->setEnabled(true);
        } else {
            f->setStatus(QString());
        }
        return;
    }
    if (dwMessage != LINE_CALLSTATE)
        return;
    // For LINE_CALLSTATE, dwParam1 holds the new state.
    switch (dwParam1) {
    case LINECALLSTATE_PROCEEDING: f->setStatus(QStringLiteral("Набираем номер")); break;
    case LINECALLSTATE_DIALING: f->setStatus(QStringLiteral("Звоним")); break;
    case LINECALLSTATE_BUSY: f->setStatus(QStringLiteral("Занято")); break;
    case LINECALLSTATE_CONNECTED:
        // Here hDevice names the call, as the lineDeallocateCall(hDevice) below relies on; with 0
        // there is nothing to drop.
        if (hDevice == 0)
            break;
        f->setStatus(QStringLiteral("Набрали"));
        // Asked before the drop, so that the IDLE branch knows whether another program took the
        // call.
        f->handedOver_ = lineHandsCallsOver(f->hLine);
        if (lineDrop(f->hCall, nullptr, 0) < 0)
            f->setStatus(QStringLiteral("Error in lineDrop"));
        f->btnRing->setEnabled(true);
        f->lbPhones->setFocus(Qt::OtherFocusReason);
        break;
    case LINECALLSTATE_DISCONNECTED: {
        QString text = QStringLiteral("Disconnected: ");
        // dwParam2 holds the disconnect mode; any other mode leaves the text at "Disconnected: ".
        if (dwParam2 == LINEDISCONNECTMODE_NORMAL)
            text += QStringLiteral("normal");
        else if (dwParam2 == LINEDISCONNECTMODE_BUSY)
            text += QStringLiteral("Занято");
        f->setStatus(text);
        // Dialled again, as a press of "Набрать" does.
        f->btnRingClick();
        break;
    }
    case LINECALLSTATE_IDLE:
        if (hDevice == 0)
            break;
        // The idle call's handle is released, and the button is enabled for the next number.
        lineDeallocateCall(hDevice);
        f->btnRing->setEnabled(true);
        // The reply to the hang-up emptied the status; a number that another
        // program took is not dialled by us, and the user is told where it went.
        if (std::exchange(f->handedOver_, false))
            f->setStatus(QStringLiteral("Номер передан"));
        break;
    default: break;
    }
}
