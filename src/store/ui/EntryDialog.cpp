#include "store/ui/EntryDialog.h"
#include "ui_EntryDialog.h"

#include "base/Cp1251.h"
#include "widgets/Pictures.h"
#include "widgets/Dialogs.h"
#include "widgets/Placement.h"
#include "widgets/Translations.h"
#include "widgets/WindowKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QScopedValueRollback>

#include <algorithm>
#include <string_view>

namespace kestovar {

namespace {

// The greatest length of a line edit; a field width of 0 leaves the refusal
// of every character to the validator.
constexpr int kNoLimit = 32767;

}  // namespace

// ---------------------------------------------------------------------------
// FieldValidator

FieldValidator::FieldValidator(int width, QObject* parent)
    : QValidator(parent),
      width_(width)
{
}

void FieldValidator::setWidth(int width)
{
    if (width_ == width)
        return;
    width_ = width;
    emit changed();
}

QValidator::State FieldValidator::validate(QString& input, int&) const
{
    if (input.size() > width_)
        return Invalid;
    if (!Utf16ToCp1251(View(input)))
        return Invalid;
    return Acceptable;
}

void SetFieldWidth(QLineEdit* edit, int width)
{
    auto* validator = qobject_cast<FieldValidator*>(const_cast<QValidator*>(edit->validator()));
    if (!validator) {
        validator = new FieldValidator(width, edit);
        edit->setValidator(validator);
    }
    validator->setWidth(width);
    // The limit cuts a paste that is too long to what fits, as typing does.
    edit->setMaxLength(width > 0 ? width : kNoLimit);
}

// ---------------------------------------------------------------------------
// DateCheckEdit

namespace {

// A date editor that is one stop of the dialog's tab order: Tab leaves it, as
// it leaves every box, instead of walking through day, month and year (the
// arrow keys still do).
//
// The date typed is the date kept, whatever the order in which its parts
// become valid together. Qt's editor takes a typed day only up to the length
// of the month shown, and cuts the day whenever the month or the year changes
// to a shorter month: "29021988" typed over a date of 2001 would give
// 28.02.1988, and "31" typed over a February "03". So the day's digits are
// taken here, as a day of any month, and the day typed comes back once the
// month and the year have it.
class DateEdit : public QDateEdit {
public:
    explicit DateEdit(QWidget* parent = nullptr)
        : QDateEdit(parent)
    {
        // Any other change of the date (the program's, the calendar's, the
        // arrow keys') makes its day the one to keep.
        connect(this, &QDateEdit::dateChanged, this, [this](const QDate& date) {
            if (!typingMonthOrYear_)
                typedDay_ = date.day();
        });
    }

    // The program set the date: nothing typed before counts any more, also
    // when the date stayed the same.
    void forgetTyping()
    {
        typedDay_ = date().day();
        firstDayDigit_ = -1;
    }

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

    void keyPressEvent(QKeyEvent* event) override
    {
        const Section section = currentSection();
        const QString text = event->text();
        const bool digit = text.size() == 1 && text[0] >= QLatin1Char('0') &&
                           text[0] <= QLatin1Char('9') &&
                           !(event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
        if (section == DaySection && digit) {
            typeDay(text[0].digitValue());
            return;
        }
        firstDayDigit_ = -1;
        const bool monthOrYear = section == MonthSection || section == YearSection;
        {
            const QScopedValueRollback typing(typingMonthOrYear_, monthOrYear);
            QDateEdit::keyPressEvent(event);
        }
        if (monthOrYear)
            keepTypedDay();
    }
    void focusInEvent(QFocusEvent* event) override
    {
        firstDayDigit_ = -1;
        QDateEdit::focusInEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        firstDayDigit_ = -1;
        QDateEdit::mousePressEvent(event);
    }

private:
    // A digit typed into the day. A first digit of 0 to 3 waits for a second
    // one; any other makes the whole day. Then the month is next.
    void typeDay(int digit)
    {
        int day = digit;
        if (firstDayDigit_ < 0) {
            if (digit <= 3) {
                firstDayDigit_ = digit;
                if (digit > 0)
                    showDay(digit);
                setSelectedSection(DaySection);
                return;
            }
        } else {
            day = firstDayDigit_ * 10 + digit;
            firstDayDigit_ = -1;
            if (day == 0) {
                // "00" is no day: the first 0 still waits.
                firstDayDigit_ = 0;
                return;
            }
            if (day > 31) {
                // No day: the digit starts the day afresh.
                typeDay(digit);
                return;
            }
        }
        showDay(day);
        setSelectedSection(MonthSection);
    }

    // Shows the day, as far as the month shown has it, and keeps it as typed.
    void showDay(int day)
    {
        const QDate shown = date();
        setDate(QDate(shown.year(), shown.month(), std::min(day, shown.daysInMonth())));
        typedDay_ = day;
    }

    // After the month or the year changed: the day typed, once they have it.
    void keepTypedDay()
    {
        const QDate shown = date();
        if (typedDay_ <= shown.day())
            return;
        const QDate typed(shown.year(), shown.month(), typedDay_);
        if (typed.isValid() && typed >= minimumDate() && typed <= maximumDate())
            setDate(typed);
    }

    int typedDay_ = 1;
    int firstDayDigit_ = -1;          // the first of two digits of the day, or none
    bool typingMonthOrYear_ = false;  // the date changes by a key in the month or year
};

}  // namespace

DateCheckEdit::DateCheckEdit(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    SetRole(this, QPalette::Window, Qt::white);
    SetRole(this, QPalette::Base, Qt::white);

    QFont bold = font();
    bold.setBold(true);

    check_ = new QCheckBox(this);
    check_->setObjectName(QStringLiteral("dtpBirthdayCheck"));
    // One stop of the tab order for the whole control: Space in the date
    // toggles the box.
    check_->setFocusPolicy(Qt::NoFocus);

    edit_ = new DateEdit(this);
    edit_->setObjectName(QStringLiteral("dtpBirthdayDate"));
    edit_->setFrame(false);
    edit_->setCalendarPopup(true);
    edit_->setFont(bold);
    edit_->setMinimumDate(QDate(100, 1, 1));
    edit_->setMaximumDate(QDate(9999, 12, 31));
    // The interface's format and calendar, not the desktop's: a Russian date
    // in a Russian dialog also where the desktop speaks English.
    edit_->setLocale(InterfaceLocale());
    edit_->setDisplayFormat(DisplayFormat(InterfaceLocale().dateFormat(QLocale::ShortFormat)));
    SetRole(edit_, QPalette::Base, Qt::white);
    edit_->installEventFilter(this);
    setFocusProxy(edit_);

    connect(check_, &QCheckBox::toggled, this, [this] { showChecked(); });
    connect(edit_, &QDateEdit::dateChanged, this, [this] {
        if (setting_)
            return;
        changed_ = true;
        check_->setChecked(true);
    });
    showChecked();
}

QString DateCheckEdit::DisplayFormat(const QString& shortDateFormat)
{
    QString format = shortDateFormat;
    if (!format.contains(QLatin1String("yyyy"))) {
        const qsizetype at = format.indexOf(QLatin1String("yy"));
        if (at >= 0)
            format.replace(at, 2, QStringLiteral("yyyy"));
    }
    return format.isEmpty() ? QStringLiteral("dd.MM.yyyy") : format;
}

QDate DateCheckEdit::date() const
{
    // The editor cannot show years before 100, which the book can hold: a
    // date the user did not touch is given back exactly as it was set.
    return changed_ ? edit_->date() : given_;
}

void DateCheckEdit::setDate(const QDate& date)
{
    setting_ = true;
    given_ = date;
    changed_ = false;
    edit_->setDate(date);
    static_cast<DateEdit*>(edit_)->forgetTyping();
    setting_ = false;
}

bool DateCheckEdit::isChecked() const
{
    return check_->isChecked();
}

void DateCheckEdit::setChecked(bool checked)
{
    check_->setChecked(checked);
}

void DateCheckEdit::showChecked()
{
    // An unknown date stands greyed, as a cleared date control shows it. Only
    // the date's own text: the drop-down calendar inherits the date editor's
    // palette and would draw every day grey.
    SetRole(edit_->findChild<QLineEdit*>(),
            QPalette::Text,
            check_->isChecked()
                ? QColor(Qt::black)
                : QApplication::palette().color(QPalette::Disabled, QPalette::Text));
}

void DateCheckEdit::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    const QRect inside = contentsRect();
    const QSize box = check_->sizeHint();
    const int boxLeft = inside.left() + 2;
    check_->setGeometry(
        boxLeft, inside.top() + (inside.height() - box.height()) / 2, box.width(), box.height());
    const int dateLeft = boxLeft + box.width() + 1;
    edit_->setGeometry(dateLeft, inside.top(), inside.right() + 1 - dateLeft, inside.height());
}

bool DateCheckEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            check_->toggle();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

QDate ToQDate(const Date& date)
{
    return QDate(date.Year, date.Month, date.Day);
}

Date FromQDate(const QDate& date)
{
    return Date{date.year(), date.month(), date.day()};
}

}  // namespace kestovar

using namespace kestovar;

// ---------------------------------------------------------------------------
// EntryDialog

EntryDialog::EntryDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::EntryDialog>())
{
    ui_->setupUi(this);
    pictures::ApplyPictures(*this);
    // A dialog frame without buttons in its title bar; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The fonts are given in pixels, which a layout file cannot say; each
    // caption takes the size of its text.
    setFont(WindowFont(11));
    QFont labelFont = WindowFont(13);
    labelFont.setBold(true);
    for (QLabel* l : {ui_->lblFIO,
                      ui_->lblBirthday,
                      ui_->lblPhones,
                      ui_->lblAdress,
                      ui_->lblJob,
                      ui_->lblEmail,
                      ui_->lblURL,
                      ui_->lblPager,
                      ui_->lblNik}) {
        l->setFont(labelFont);
        l->adjustSize();
    }
    for (QLineEdit* e : boxes()) {
        SetFieldWidth(e, 0);
        e->installEventFilter(this);
    }
    // The caption's buddy is the whole date control; a screen reader meets
    // its two parts, which sit inside it, and needs their names.
    ui_->dtpBirthday->dateEdit()->setAccessibleName(ui_->lblBirthday->text());
    ui_->dtpBirthday->checkBox()->setAccessibleName(QStringLiteral("День рождения известен"));

    connect(ui_->bbtnOk, &QPushButton::clicked, this, &QDialog::accept);
    // Esc closes the dialog through reject() as well: nothing is saved.
    connect(ui_->bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

EntryDialog::~EntryDialog() = default;

std::array<QLineEdit*, 10> EntryDialog::boxes() const
{
    return {ui_->edtFIO,
            ui_->edtPhone1,
            ui_->edtPhone2,
            ui_->edtPhone3,
            ui_->edtAdress,
            ui_->edtJob,
            ui_->edtEmail,
            ui_->edtURL,
            ui_->edtPager,
            ui_->edtNik};
}

void EntryDialog::FormActivate(const BookHeader& header, const QDate& today, const Entry& rec)
{
    SetFieldWidth(ui_->edtFIO, header.LenFIO);
    for (QLineEdit* e : {ui_->edtPhone1, ui_->edtPhone2, ui_->edtPhone3})
        SetFieldWidth(e, header.LenPhone);
    SetFieldWidth(ui_->edtAdress, header.LenAdress);
    SetFieldWidth(ui_->edtJob, header.LenJob);
    SetFieldWidth(ui_->edtEmail, header.LenEmail);
    SetFieldWidth(ui_->edtURL, header.LenURL);
    SetFieldWidth(ui_->edtPager, header.LenPager);
    SetFieldWidth(ui_->edtNik, header.LenNik);

    ui_->dtpBirthday->setDate(today);
    ui_->edtFIO->setFocus();

    const std::array<QLineEdit*, 10> boxes = this->boxes();
    if (EditMode == 0) {
        setWindowTitle(QStringLiteral("Добавление новой записи"));
        ui_->dtpBirthday->setChecked(false);
        // setText, unlike clear(), also forgets the undo history: Ctrl+Z must
        // not bring back what an earlier showing held.
        for (QLineEdit* e : boxes)
            e->setText(QString());
    } else {
        setWindowTitle(QStringLiteral("Редактирование записи"));
        const std::string* const texts[] = {&rec.FIO,
                                            &rec.Phone1,
                                            &rec.Phone2,
                                            &rec.Phone3,
                                            &rec.Adress,
                                            &rec.Job,
                                            &rec.Email,
                                            &rec.URL,
                                            &rec.Pager,
                                            &rec.Nik};
        for (std::size_t i = 0; i < std::size(boxes); ++i) {
            boxes[i]->setText(QString::fromUtf8(*texts[i]));
            // A value wider than its box shows from its first character.
            boxes[i]->setCursorPosition(0);
        }
        ui_->dtpBirthday->setDate(ToQDate(rec.Birthday));
        ui_->dtpBirthday->setChecked(rec.BirthdayKnown);
    }
}

bool EntryDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A box that the focus enters selects its whole text and scrolls to its
    // end; keep the selection but show the value from its first character.
    if (event->type() == QEvent::FocusIn) {
        auto* box = static_cast<QLineEdit*>(watched);
        QMetaObject::invokeMethod(
            box,
            [box] {
                const int length = static_cast<int>(box->text().size());
                if (length > 0 && box->selectedText().size() == length)
                    box->setSelection(length, -length);
            },
            Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void EntryDialog::ReadBoxes(Entry& rec) const
{
    rec.FIO = ui_->edtFIO->text().toStdString();
    rec.Phone1 = ui_->edtPhone1->text().toStdString();
    rec.Phone2 = ui_->edtPhone2->text().toStdString();
    rec.Phone3 = ui_->edtPhone3->text().toStdString();
    rec.Adress = ui_->edtAdress->text().toStdString();
    rec.Job = ui_->edtJob->text().toStdString();
    rec.Email = ui_->edtEmail->text().toStdString();
    rec.URL = ui_->edtURL->text().toStdString();
    rec.Pager = ui_->edtPager->text().toStdString();
    rec.Nik = ui_->edtNik->text().toStdString();
    rec.Birthday = FromQDate(ui_->dtpBirthday->date());
    rec.BirthdayKnown = ui_->dtpBirthday->isChecked();
}

void EntryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the desktop by its frame at every showing, not over the
    // main window.
    if (QScreen* s = screen())
        PlaceFrameAt(*this,
                     CenteredOnDesktop(s->virtualGeometry(), size().grownBy(FrameMargins(*this))));
}
