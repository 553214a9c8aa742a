#pragma once
// The settings value applied to the main window and taken from it.

#include "settings/ui/OptionsDialog.h"

class MainWindow;

namespace kestovar {

// What the options dialog changes, on the main window.
class MainWindowOptions : public OptionsTarget {
public:
    explicit MainWindowOptions(MainWindow& frmKestovar) : w_(frmKestovar) {}

    Options& options() override;
    std::string programFolder() const override;
    FieldWidths bookWidths() const override;
    QColor color(SettingsColor element) const override;
    void setColor(SettingsColor element, const QColor& color) override;
    void saveOptions() override;
    void reloadBook() override;

private:
    MainWindow& w_;
};

// Reads the settings of the window's program folder (see ReadSettings) into
// the window's colours, its position and its options.
void LoadOptions(MainWindow& frmKestovar);
// Writes the window's options and colours (see WriteOptions); "Left", "Top"
// and "LastDate" stay as they are.
void SaveOptions(MainWindow& frmKestovar);

} // namespace kestovar
