#include "settings/ui/OptionsDialog.h"

#include "platform/Autorun.h"
#include "widgets/Desktop.h"
#include "widgets/Dialogs.h"
#include "widgets/UpDown.h"

#include "ui_OptionsDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShowEvent>

#include <algorithm>
#include <array>
#include <climits>

namespace kestovar {

QColor SystemColor(int index)
{
    const QPalette pal = QApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return pal.color(QPalette::Active, r); };
    switch (index) {
    case 0: return role(QPalette::Button);     // scroll bar
    case 1: return role(QPalette::Dark);       // desktop
    case 2: return role(QPalette::Highlight);  // active caption
    case 3: return role(QPalette::Dark);       // inactive caption
    case 4: return role(QPalette::Window);     // menu
    case COLOR_WINDOW: return role(QPalette::Base);
    case 6: return role(QPalette::Shadow);      // window frame
    case 7: return role(QPalette::WindowText);  // menu text
    case COLOR_WINDOWTEXT: return role(QPalette::Text);
    case 9: return role(QPalette::HighlightedText);  // caption text
    case 10:                                         // active border
    case 11: return role(QPalette::Button);          // inactive border
    case 12: return role(QPalette::Dark);            // application workspace
    case 13: return role(QPalette::Highlight);
    case 14: return role(QPalette::HighlightedText);
    case COLOR_BTNFACE: return role(QPalette::Button);
    case 16: return role(QPalette::Dark);                           // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return role(QPalette::ButtonText);
    case 19: return role(QPalette::Midlight);     // inactive caption text
    case 20: return role(QPalette::Light);        // button highlight
    case 21: return role(QPalette::Shadow);       // 3D dark shadow
    case 22: return role(QPalette::Midlight);     // 3D light
    case 23: return role(QPalette::ToolTipText);  // info text
    case 24: return role(QPalette::ToolTipBase);  // info background
    case 26: return role(QPalette::Link);         // hot-tracked item
    case 27: return role(QPalette::Highlight);    // active caption gradient
    case 28: return role(QPalette::Dark);         // inactive caption gradient
    case 29: return role(QPalette::Highlight);    // menu highlight
    case 30: return role(QPalette::Window);       // menu bar
    default: return QColor(Qt::black);
    }
}

QColor ColorFromValue(ColorValue value)
{
    const auto bits = std::uint32_t(value);
    if ((bits & 0xFF000000u) == 0x80000000u)
        return SystemColor(int(bits & 0xFFu));
    return QColor(int(bits & 0xFFu), int((bits >> 8) & 0xFFu), int((bits >> 16) & 0xFFu));
}

ColorValue ValueOfColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return RgbValue(rgb.red(), rgb.green(), rgb.blue());
}

}  // namespace kestovar

// ---------------------------------------------------------------------------
// The options dialog

using namespace kestovar;

OptionsDialog::OptionsDialog(OptionsTarget& target, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::OptionsDialog>()),
      target_(target)
{
    ui_->setupUi(this);
    // A dialog border without title-bar buttons; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(299, 240);
    setFont(WindowFont(11));

    ui_->udDay->setRange(1, 99);
    ui_->udDay->setPosition(7);
    ui_->udDay->setAssociate(ui_->edtDay);
    const auto spinners = widthSpinners();
    const auto boxes = widthBoxes();
    for (std::size_t i = 0; i < spinners.size(); ++i) {
        spinners[i]->setRange(0, 99);
        spinners[i]->setPosition(0);
        spinners[i]->setAssociate(boxes[i]);
    }
    ui_->edtDay->installEventFilter(this);
    for (QLineEdit* edit : boxes)
        edit->installEventFilter(this);

    // The sans font that stands in for the design's is a little wider: a
    // caption that would be cut widens its box to the right instead.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui_->cbDeleteAsk),
                               static_cast<QAbstractButton*>(ui_->cbMinimizeTray),
                               static_cast<QAbstractButton*>(ui_->cbBirthday),
                               static_cast<QAbstractButton*>(ui_->rbOneBoot),
                               static_cast<QAbstractButton*>(ui_->rbAlwaysBoot),
                               static_cast<QAbstractButton*>(ui_->cbBakFile)})
        b->resize(std::max(b->width(), b->sizeHint().width()), b->height());

    // Rows of 13 px.
    for (int i = 0; i < ui_->lbColor->count(); ++i)
        ui_->lbColor->item(i)->setSizeHint(QSize(0, 13));

    // Every handler runs through the general error handler.
    auto run = [this](void (OptionsDialog::*handler)()) {
        return [this, handler] { RunCommand(this, [&] { (this->*handler)(); }); };
    };
    // The boxes follow every switch by the user: a click, Space, and the
    // toggle action of assistive technology, which toggles without a click.
    // What the program sets itself (FormShow, the autorun box showing whether
    // the entry exists) runs no handler through here.
    auto toggled = [this](QAbstractButton* box, void (OptionsDialog::*handler)(), bool onCheck) {
        connect(box, &QAbstractButton::toggled, this, [this, handler, onCheck](bool checked) {
            if (settingBoxes_ || (onCheck && !checked))
                return;
            RunCommand(this, [&] { (this->*handler)(); });
        });
    };
    toggled(ui_->cbDeleteAsk, &OptionsDialog::cbDeleteAskClick, false);
    toggled(ui_->cbMinimizeTray, &OptionsDialog::cbMinimizeTrayClick, false);
    toggled(ui_->cbBirthday, &OptionsDialog::cbBirthdayClick, false);
    // A radio button acts when it becomes the checked one.
    toggled(ui_->rbOneBoot, &OptionsDialog::rbOneBootClick, true);
    toggled(ui_->rbAlwaysBoot, &OptionsDialog::rbAlwaysBootClick, true);
    // A list box is "clicked" also when the arrow keys move its selection.
    connect(ui_->lbColor, &QListWidget::itemClicked, this, run(&OptionsDialog::lbColorClick));
    connect(ui_->lbColor, &QListWidget::currentRowChanged, this, run(&OptionsDialog::lbColorClick));
    connect(ui_->btnColor, &QAbstractButton::clicked, this, run(&OptionsDialog::btnColorClick));
    connect(ui_->btnOk, &QAbstractButton::clicked, this, run(&OptionsDialog::btnOkClick));
    connect(ui_->btnConvert, &QAbstractButton::clicked, this, run(&OptionsDialog::btnConvertClick));
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::showEvent(QShowEvent* event)
{
    // Only the dialog's own showings, not those of its window system.
    if (!event->spontaneous())
        RunCommand(this, [this] { FormShow(); });
    QDialog::showEvent(event);
}

void OptionsDialog::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no default button (none of its buttons is one, nor
    // becomes one by taking the focus): Enter in a box does nothing, so that
    // a typed width is not lost by closing the dialog ("Переделать" uses it).
    // On a button, Enter presses it, as Space does.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OptionsDialog::setChecked(QAbstractButton* button, bool checked,
                               void (OptionsDialog::*click)())
{
    if (button->isChecked() == checked)
        return;
    {
        const QScopedValueRollback quiet(settingBoxes_, true);
        button->setChecked(checked);
    }
    (this->*click)();
}

void OptionsDialog::FormShow()
{
    Options& options = target_.options();
    setChecked(ui_->cbDeleteAsk, options.DeleteCheck, &OptionsDialog::cbDeleteAskClick);
    // An entry that cannot be written again is reported; the rest still fills.
    RunCommand(this, [this] {
        setChecked(ui_->cbBirthday, platform::AutorunExists(), &OptionsDialog::cbBirthdayClick);
    });
    if (options.Always)
        setChecked(ui_->rbAlwaysBoot, true, &OptionsDialog::rbAlwaysBootClick);
    else
        setChecked(ui_->rbOneBoot, true, &OptionsDialog::rbOneBootClick);
    setChecked(ui_->cbMinimizeTray, options.Tray, &OptionsDialog::cbMinimizeTrayClick);
    ui_->udDay->setPosition(options.Day);

    const FieldWidths widths = target_.bookWidths();
    const auto spinners = widthSpinners();
    for (std::size_t i = 0; i < widths.size(); ++i) {
        UpDown* ud = spinners[i];
        ud->setPosition(widths[i]);
        // Shows the width also where the box held text that was no number.
        ud->associate()->setText(QString::number(ud->position()));
    }
    ui_->prbKestovar->setValue(0);
}

void OptionsDialog::cbDeleteAskClick()
{
    target_.options().DeleteCheck = ui_->cbDeleteAsk->isChecked();
}

void OptionsDialog::cbMinimizeTrayClick()
{
    target_.options().Tray = ui_->cbMinimizeTray->isChecked();
}

void OptionsDialog::cbBirthdayClick()
{
    // Whatever comes of it, the box and the radio buttons show afterwards
    // whether the entry exists.
    struct Sync {
        Ui::OptionsDialog& ui;
        bool& settingBoxes;
        ~Sync()
        {
            const bool exists = platform::AutorunExists();
            const QScopedValueRollback quiet(settingBoxes, true);
            ui.cbBirthday->setChecked(exists);
            ui.rbOneBoot->setEnabled(exists);
            ui.rbAlwaysBoot->setEnabled(exists);
        }
    } sync{*ui_, settingBoxes_};
    if (ui_->cbBirthday->isChecked())
        platform::CreateAutorun(target_.programFolder());
    else
        platform::DeleteAutorun();
}

void OptionsDialog::rbOneBootClick()
{
    target_.options().Always = false;
}

void OptionsDialog::rbAlwaysBootClick()
{
    target_.options().Always = true;
}

bool OptionsDialog::EditKeyPress(const QKeyEvent& event)
{
    // Keys without a character (arrows, Delete, shortcuts like Ctrl+V) pass.
    for (QChar ch : event.text()) {
        if (ch == QLatin1Char('\b') || !ch.isPrint())
            continue;
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched) &&
        !EditKeyPress(*static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void OptionsDialog::lbColorClick()
{
    const int row = ui_->lbColor->currentRow();
    if (row < 0)
        return;
    ui_->btnColor->setEnabled(true);
    colorIndex_ = std::uint8_t(row);
}

void OptionsDialog::btnColorClick()
{
    const bool known = colorIndex_ < std::size(kColorEntries);
    // An entry out of range offers black and changes nothing.
    const QColor initial = known ? target_.color(kColorEntries[colorIndex_]) : QColor(Qt::black);
    const std::optional<QColor> chosen = Desktop::current().chooseColor(this, initial);
    if (!chosen || !known)
        return;
    target_.setColor(kColorEntries[colorIndex_], *chosen);
}

void OptionsDialog::btnOkClick()
{
    target_.options().Day = std::uint8_t(ui_->udDay->position());
    target_.saveOptions();
    accept();
}

std::array<QLineEdit*, 8> OptionsDialog::widthBoxes() const
{
    return {ui_->edtFIO,
            ui_->edtPhone,
            ui_->edtAdress,
            ui_->edtJob,
            ui_->edtEMail,
            ui_->edtURL,
            ui_->edtPager,
            ui_->edtNik};
}

std::array<UpDown*, 8> OptionsDialog::widthSpinners() const
{
    return {ui_->udFIO,
            ui_->udPhone,
            ui_->udAdress,
            ui_->udJob,
            ui_->udEMail,
            ui_->udURL,
            ui_->udPager,
            ui_->udNik};
}

void OptionsDialog::btnConvertClick()
{
    std::array<std::string, 8> texts;
    const auto boxes = widthBoxes();
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = boxes[i]->text().toStdString();
    FieldWidths widths;
    try {
        widths = ParseWidths(texts);
    } catch (const WidthRangeError& e) {
        // A mistyped width: a warning, and nothing is touched.
        MessageDlg(this, QString::fromUtf8(e.what()), BoxKind::Warning, BoxButton::Ok);
        return;
    }

    QProgressBar* bar = ui_->prbKestovar;
    const auto progress = [bar](std::uint64_t position, std::uint64_t total) {
        // The bar counts in int: a larger book moves it in steps of 2^k bytes.
        int shift = 0;
        while ((total >> shift) > std::uint64_t(INT_MAX))
            ++shift;
        bar->setMaximum(int(total >> shift));
        bar->setValue(int(position >> shift));
        // The rebuild keeps the event loop waiting: draw now.
        bar->repaint();
    };
    try {
        RebuildBook(target_.programFolder(), widths, ui_->cbBakFile->isChecked(), progress);
    } catch (...) {
        // Book.dat is whole either way, old or new: the window shows what it
        // holds. The rebuild's error is the one to report.
        try {
            target_.reloadBook();
        } catch (...) {
        }
        throw;
    }
    target_.reloadBook();
}
