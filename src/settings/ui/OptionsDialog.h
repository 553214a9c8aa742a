#pragma once
// The options dialog, and the colours of the settings on the screen: what a
// colour value shows and the value of a colour.

#include "settings/Settings.h"
#include "store/Rebuild.h"

#include <QColor>
#include <QDialog>

#include <array>
#include <memory>
#include <string>

class QAbstractButton;
class QKeyEvent;
class QLineEdit;

namespace Ui {
class OptionsDialog;
}

namespace kestovar {

class UpDown;

// The colour of a system colour index, taken from the application's palette.
// An index that names no system colour gives black, as the system answers.
QColor SystemColor(int index);
// What a colour value shows. A value with another high byte than 0x80 shows
// the colour of its low three bytes.
QColor ColorFromValue(ColorValue value);
// The value of a colour given by its parts.
ColorValue ValueOfColor(const QColor& color);

// What the options dialog changes: the option variables, the main window's
// colours and its book. The main window provides it.
class OptionsTarget {
public:
    virtual ~OptionsTarget() = default;

    virtual Options& options() = 0;
    virtual std::string programFolder() const = 0;
    // The field widths of the open book, in header order.
    virtual FieldWidths bookWidths() const = 0;
    // The colour an element shows now; for a group, that of its first label.
    virtual QColor color(SettingsColor element) const = 0;
    // Sets the colour on the element, or on every label of a group.
    virtual void setColor(SettingsColor element, const QColor& color) = 0;
    // Writes the options and colours to the settings file; raises on failure.
    virtual void saveOptions() = 0;
    // Loads the book afresh from its files, as at the first showing.
    virtual void reloadBook() = 0;
};

// The colour entries of the dialog's colour page, in list order.
inline constexpr SettingsColor kColorEntries[] = {
    SettingsColor::Info,
    SettingsColor::BackGround,
    SettingsColor::ListBG,
    SettingsColor::ListText,
    SettingsColor::PanelBG,
    SettingsColor::FindBG,
    SettingsColor::FindText,
    SettingsColor::Name,
    SettingsColor::Contents,
    SettingsColor::Date,
};

}  // namespace kestovar

// The options dialog: the options, the reminder interval, the field widths
// of the book with the rebuild, and the main window's colours. Changes take
// effect at once; "Ok" also writes them to the settings file. Made once and
// kept, so it opens again on the page it was closed on.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(kestovar::OptionsTarget& target, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Handlers. Those that can fail raise their error; the control
    // connections run them through the general error handler.

    // Fills the controls from the program's state; runs at each showing.
    void FormShow();
    void cbDeleteAskClick();
    void cbMinimizeTrayClick();
    // Creates or removes the autorun entry as the box asks; afterwards the box
    // and the radio buttons show whether the entry exists.
    void cbBirthdayClick();
    void rbOneBootClick();
    void rbAlwaysBootClick();
    void lbColorClick();
    void btnColorClick();
    void btnOkClick();
    void btnConvertClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Drops a typed character other than a digit or Backspace.
    bool EditKeyPress(const QKeyEvent& event);
    // Sets a check box or radio button; a change runs its click handler.
    void setChecked(QAbstractButton* button, bool checked, void (OptionsDialog::*click)());
    // The width boxes and their spinners, in the order of the book's header.
    std::array<QLineEdit*, 8> widthBoxes() const;
    std::array<kestovar::UpDown*, 8> widthSpinners() const;

    std::unique_ptr<Ui::OptionsDialog> ui_;
    kestovar::OptionsTarget& target_;
    // The colour entry last clicked.
    std::uint8_t colorIndex_ = 0;
    // The program switches a check box or radio button itself: its handler
    // runs only as the program says.
    bool settingBoxes_ = false;
};
