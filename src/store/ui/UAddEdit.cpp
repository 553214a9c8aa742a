/*
 * A dialog for adding or editing one address-book entry, plus the pieces it is built from.
 * TFieldValidator and SetFieldWidth keep each line edit within its field's width and within code
 * page 1251. TDateCheckEdit pairs a check box with a date editor and returns the program-set date
 * unless the user changed it. TfrmAddEdit builds the controls at fixed positions. Each showing,
 * FormActivate must run first to set widths and fill the boxes from the header and record; after
 * the dialog is accepted, ReadBoxes copies the boxes back into a record.
 */
#include "store/ui/UAddEdit.h"

#include "base/Cp1251.h"
#include "widgets/Bevel.h"
#include "widgets/Dialogs.h"
#include "widgets/Pictures.h"
#include "widgets/Placement.h"
#include "widgets/WindowKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <iterator>
#include <string_view>

namespace kestovar {

namespace {

// The greatest length of a line edit; a field width of 0 leaves the refusal
// of every character to the validator.
constexpr int kNoLimit = 32767;

} // namespace

// ---------------------------------------------------------------------------
// TFieldValidator

TFieldValidator::TFieldValidator(int width, QObject* parent) : QValidator(parent), width_(width) {}

// Leaves the validator alone when the width is unchanged, so changed() is emitted only when the
// rule really moves.
void TFieldValidator::setWidth(int width)
{
    if (width_ == width)
        return;
    width_ = width;
    emit changed();
}

// Returning Invalid makes the line edit refuse the whole change. Example: width 5 and input
// "abcdef" (size 6) is Invalid; with width 0, every non-empty input is Invalid. The cursor
// position is never used.
QValidator::State TFieldValidator::validate(QString& input, int&) const
{
    if (input.size() > width_)
        return Invalid;
    // A text that cannot be converted to code page 1251 is refused, whatever its length.
    if (!Utf16ToCp1251(View(input)))
        return Invalid;
    return Acceptable;
}

void SetFieldWidth(QLineEdit* edit, int width)
{
    // validator() returns a const pointer, hence the const_cast. Reusing an installed
    // TFieldValidator means repeated calls, one per showing, keep one validator per box, owned by
    // the edit.
    auto* validator = qobject_cast<TFieldValidator*>(const_cast<QValidator*>(edit->validator()));
    if (!validator) {
        validator = new TFieldValidator(width, edit);
        edit->setValidator(validator);
    }
    validator->setWidth(width);
    // The limit cuts a paste that is too long to what fits, as typing does.
    edit->setMaxLength(width > 0 ? width : kNoLimit);
}

// ---------------------------------------------------------------------------
// TDateCheckEdit

namespace {

// A date editor that is one stop of the dialog's tab order: Tab leaves it, as
// it leaves every box, instead of walking through day, month and year (the
// arrow keys still do).
class TDateEdit : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    // Calls QWidget's version directly, skipping the spin box's section stepping, so Tab moves
    // focus out of the control.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

} // namespace

// Builds a white sunken frame holding the check box and the date editor; their positions are set
// in resizeEvent, not here.
TDateCheckEdit::TDateCheckEdit(QWidget* parent) : QFrame(parent)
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

    edit_ = new TDateEdit(this);
    edit_->setObjectName(QStringLiteral("dtpBirthdayDate"));
    edit_->setFrame(false);
    edit_->setCalendarPopup(true);
    edit_->setFont(bold);
    // The editor cannot go below year 100; older dates from the book survive through given_ in
    // date().
    edit_->setMinimumDate(QDate(100, 1, 1));
    edit_->setMaximumDate(QDate(9999, 12, 31));
    // The system's short format, widened to a four-digit year by DisplayFormat.
    edit_->setDisplayFormat(DisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat)));
    SetRole(edit_, QPalette::Base, Qt::white);
    // Lets eventFilter catch Space before the date editor sees it.
    edit_->installEventFilter(this);
    // Focus given to the frame, for example by the tab order, lands in the date editor.
    setFocusProxy(edit_);

    connect(check_, &QCheckBox::toggled, this, [this] { showChecked(); });
    // setting_ is true only inside setDate, so a date set by the program neither checks the box
    // nor marks the date as changed. Any other change, such as the user stepping the day, does
    // both.
    connect(edit_, &QDateEdit::dateChanged, this, [this] {
        if (setting_)
            return;
        changed_ = true;
        check_->setChecked(true);
    });
    // Applies the grey or black text once for the box's starting state, since toggled has not
    // fired yet.
    showChecked();
}

// Example: "dd.MM.yy" has no "yyyy"; "yy" is found at index 6, giving "dd.MM.yyyy". Only the first
// "yy" is widened. A format that already has "yyyy" is kept as it is, and an empty one falls back
// to "dd.MM.yyyy".
QString TDateCheckEdit::DisplayFormat(const QString& shortDateFormat)
{
    QString format = shortDateFormat;
    if (!format.contains(QLatin1String("yyyy"))) {
        const qsizetype at = format.indexOf(QLatin1String("yy"));
        if (at >= 0)
            format.replace(at, 2, QStringLiteral("yyyy"));
    }
    return format.isEmpty() ? QStringLiteral("dd.MM.yyyy") : format;
}

QDate TDateCheckEdit::date() const
{
    // The editor cannot show years before 100, which the book can hold: a
    // date the user did not touch is given back exactly as it was set.
    return changed_ ? edit_->date() : given_;
}

// changed_ is reset so date() returns this exact date until the user edits it. setting_ silences
// the dateChanged handler during the set.
void TDateCheckEdit::setDate(const QDate& date)
{
    setting_ = true;
    given_ = date;
    changed_ = false;
    edit_->setDate(date);
    setting_ = false;
}

bool TDateCheckEdit::isChecked() const
{
    return check_->isChecked();
}

void TDateCheckEdit::setChecked(bool checked)
{
    check_->setChecked(checked);
}

void TDateCheckEdit::showChecked()
{
    // An unknown date stands greyed, as a cleared date control shows it.
    SetRole(edit_, QPalette::Text,
            check_->isChecked() ? QColor(Qt::black)
                                : QApplication::palette().color(QPalette::Disabled,
                                                                QPalette::Text));
}

// The check box sits 2 pixels from the left of the contents and is centred vertically; the date
// editor starts 1 pixel after it and takes the rest of the height and width. Example: contents
// from x 1 to 109 and a box hint 13 wide put the box at x 3 and the date at x 17, 93 wide.
void TDateCheckEdit::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    const QRect inside = contentsRect();
    const QSize box = check_->sizeHint();
    const int boxLeft = inside.left() + 2;
    check_->setGeometry(boxLeft, inside.top() + (inside.height() - box.height()) / 2,
                        box.width(), box.height());
    const int dateLeft = boxLeft + box.width() + 1;
    edit_->setGeometry(dateLeft, inside.top(), inside.right() + 1 - dateLeft, inside.height());
}

bool TDateCheckEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Space toggles; it is consumed so the editor does not act on it too. Space
        // with modifiers, and every other key, go on as usual.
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

} // namespace kestovar

using namespace kestovar;

// ---------------------------------------------------------------------------
// TfrmAddEdit

TfrmAddEdit::TfrmAddEdit(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAddEdit"));
    // A dialog frame without buttons in its title bar; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The fixed size matches the hard-coded geometry of every control below.
    setFixedSize(363, 334);
    setFont(WindowFont(11));
    setWindowTitle(QStringLiteral("Добавление новой записи"));

    QFont labelFont = WindowFont(13);
    labelFont.setBold(true);

    auto label = [&](const char* name, const char* caption, int x, int y) {
        auto* l = new QLabel(QString::fromUtf8(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(labelFont);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // Width 0 at first means a box accepts no characters until FormActivate sets the real widths.
    auto edit = [&](const char* name, int x, int y, int w) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, y, w, 21);
        SetFieldWidth(e, 0);
        return e;
    };

    lblFIO = label("lblFIO", "Ф.И.О", 8, 10);
    edtFIO = edit("edtFIO", 56, 8, 297);
    lblBirthday = label("lblBirthday", "День рождения", 8, 41);
    dtpBirthday = new TDateCheckEdit(this);
    dtpBirthday->setObjectName(QStringLiteral("dtpBirthday"));
    dtpBirthday->setGeometry(130, 40, 111, 21);
    lblPhones = label("lblPhones", "Телефоны", 8, 73);
    edtPhone1 = edit("edtPhone1", 96, 72, 81);
    edtPhone2 = edit("edtPhone2", 184, 72, 81);
    edtPhone3 = edit("edtPhone3", 272, 72, 81);
    lblAdress = label("lblAdress", "Адрес", 8, 105);
    edtAdress = edit("edtAdress", 56, 104, 297);
    lblJob = label("lblJob", "Должность", 8, 138);
    edtJob = edit("edtJob", 90, 136, 263);
    lblEmail = label("lblEmail", "E-mail", 8, 170);
    edtEmail = edit("edtEmail", 56, 168, 297);
    lblURL = label("lblURL", "URL", 8, 200);
    edtURL = edit("edtURL", 56, 200, 297);
    lblPager = label("lblPager", "Пейджер", 8, 233);
    edtPager = edit("edtPager", 80, 232, 273);
    lblNik = label("lblNik", "Ник(и)", 8, 264);
    edtNik = edit("edtNik", 56, 264, 297);

    BevelAdd = new TBevel(this);
    BevelAdd->setObjectName(QStringLiteral("BevelAdd"));
    BevelAdd->setGeometry(8, 288, 345, 9);

    bbtnOk = new QPushButton(QStringLiteral("OK"), this);
    bbtnOk->setObjectName(QStringLiteral("bbtnOk"));
    bbtnOk->setGeometry(8, 304, 75, 25);
    bbtnOk->setIcon(QIcon(pictures::Path("ok.png")));
    bbtnOk->setIconSize(QSize(16, 16));
    // As the default button, OK also takes Enter pressed in a box.
    bbtnOk->setDefault(true);
    connect(bbtnOk, &QPushButton::clicked, this, &QDialog::accept);

    // Esc closes the dialog through reject() as well: nothing is saved.
    bbtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bbtnCancel->setObjectName(QStringLiteral("bbtnCancel"));
    bbtnCancel->setGeometry(88, 304, 75, 25);
    bbtnCancel->setIcon(QIcon(pictures::Path("no.png")));
    bbtnCancel->setIconSize(QSize(16, 16));
    connect(bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The date control is reached through its editor, because its check box takes no focus.
    QWidget* order[] = {edtFIO,   dtpBirthday->dateEdit(), edtPhone1, edtPhone2, edtPhone3,
                        edtAdress, edtJob, edtEmail, edtURL, edtPager, edtNik, bbtnOk,
                        bbtnCancel};
    // Links each control to the next in the list, so Tab follows the list from the name to Cancel.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfrmAddEdit::FormActivate(const BookHeader& header, const QDate& today, const TRecData& rec)
{
    // Widths come from the book header each time, so the boxes match the open book.
    SetFieldWidth(edtFIO, header.LenFIO);
    for (QLineEdit* e : {edtPhone1, edtPhone2, edtPhone3})
        SetFieldWidth(e, header.LenPhone);
    SetFieldWidth(edtAdress, header.LenAdress);
    SetFieldWidth(edtJob, header.LenJob);
    SetFieldWidth(edtEmail, header.LenEmail);
    SetFieldWidth(edtURL, header.LenURL);
    SetFieldWidth(edtPager, header.LenPager);
    SetFieldWidth(edtNik, header.LenNik);

    // Set first so add mode shows today. In edit mode it is replaced below, and each setDate
    // resets the changed flag.
    dtpBirthday->setDate(today);
    edtFIO->setFocus();

    // This order must match texts below, since the two lists are paired by index.
    QLineEdit* const boxes[] = {edtFIO,   edtPhone1, edtPhone2, edtPhone3, edtAdress,
                                edtJob,   edtEmail,  edtURL,    edtPager,  edtNik};
    // Any mode other than 0 fills the boxes from rec.
    if (EditMode == 0) {
        setWindowTitle(QStringLiteral("Добавление новой записи"));
        // Add mode starts with the date unknown; the box is checked only when the user changes the
        // date or presses Space.
        dtpBirthday->setChecked(false);
        for (QLineEdit* e : boxes)
            e->clear();
    } else {
        setWindowTitle(QStringLiteral("Редактирование записи"));
        const std::string* const texts[] = {&rec.FIO,    &rec.Phone1, &rec.Phone2, &rec.Phone3,
                                            &rec.Adress, &rec.Job,    &rec.Email,  &rec.URL,
                                            &rec.Pager,  &rec.Nik};
        // The record's texts are read as UTF-8, the same encoding ReadBoxes writes with
        // toStdString.
        for (std::size_t i = 0; i < std::size(boxes); ++i)
            boxes[i]->setText(QString::fromUtf8(*texts[i]));
        dtpBirthday->setDate(ToQDate(rec.Birthday));
        dtpBirthday->setChecked(rec.BirthdayKnown);
    }
}

void TfrmAddEdit::ReadBoxes(TRecData& rec) const
{
    rec.FIO = edtFIO->text().toStdString();
    rec.Phone1 = edtPhone1->text().toStdString();
    rec.Phone2 = edtPhone2->text().toStdString();
    rec.Phone3 = edtPhone3->text().toStdString();
    rec.Adress = edtAdress->text().toStdString();
    rec.Job = edtJob->text().toStdString();
    rec.Email = edtEmail->text().toStdString();
    rec.URL = edtURL->text().toStdString();
    rec.Pager = edtPager->text().toStdString();
    rec.Nik = edtNik->text().toStdString();
    // The date is stored even when the box is clear; BirthdayKnown tells whether it counts. A date
    // the user never touched comes back exactly as it was set, even one below year 100.
    rec.Birthday = FromQDate(dtpBirthday->date());
    rec.BirthdayKnown = dtpBirthday->isChecked();
}

void TfrmAddEdit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the desktop at every showing, not over the main window.
    if (QScreen* s = screen())
        move(CenteredOnDesktop(s->virtualGeometry(), frameGeometry().size()));
}
