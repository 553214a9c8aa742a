#pragma once
// The main window: the search field over the alphabetical list of names, the
// details panel of the selected entry, the command buttons, the date label,
// the two menus and the tray icon.

#include "settings/Settings.h"
#include "settings/ui/OptionsDialog.h"
#include "store/Book.h"
#include "store/ClipboardText.h"
#include "store/BookFormat.h"
#include "sync/ui/SyncRunner.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QDialog;
class QLabel;
class AboutDialog;
class EntryDialog;
class OptionsDialog;
class QLineEdit;
class QListView;
class QMenu;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace kestovar::platform {
class ClockWatcher;
}

namespace kestovar {
class ClickLabel;
class NamesModel;
class TrayIcon;
}  // namespace kestovar

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const std::string& programFolder, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Where the window stands: shown, minimised to the taskbar, or hidden
    // with its icon in the tray.
    enum class ShowState { Normal, Minimized, InTray };
    Q_ENUM(ShowState)
    ShowState showState() const;
    // Tooltips of the program's windows are off while it sits in the tray.
    bool tooltipsEnabled() const { return tooltipsOn_; }
    // The area of all the desktop's screens.
    QRect desktopRect() const;
    // The position stored in the settings file ("Left", "Top"), given by the
    // settings load. The first showing puts the window there when it then
    // lies wholly on one screen; otherwise, and without a stored position,
    // the window opens centred on the desktop.
    void setStoredPosition(const QPoint& pos);
    // Places a dialog centred over this window (also while it is hidden in
    // the tray); done before each showing.
    void placeOver(QWidget& dialog) const;

    // The colours that the settings can replace, by their keys in the
    // settings file. A colour given by its parts; its value becomes 0x00BBGGRR.
    void setColor(kestovar::SettingsColor key, const QColor& color);
    QColor color(kestovar::SettingsColor key) const;
    // The colour as the settings file holds it: a system colour keeps its
    // index and so is saved as it was read.
    void setColorValue(kestovar::SettingsColor key, kestovar::ColorValue value);
    kestovar::ColorValue colorValue(kestovar::SettingsColor key) const;

    // The option variables.
    const kestovar::Options& options() const { return options_; }
    void setOptions(const kestovar::Options& options) { options_ = options; }
    // Reads the settings of the program folder (see ReadSettings) into the
    // colours, the position and the options.
    void loadOptions();
    // Writes the options and colours (see WriteOptions); "Left", "Top" and
    // "LastDate" stay as they are.
    void saveOptions() const;

    // The entry dialog; made on first use when none was given.
    void setAddEditDialog(EntryDialog* dialog);
    EntryDialog& addEditDialog();
    // The About dialog; made on first use when none was given.
    void setAboutDialog(AboutDialog* dialog);
    AboutDialog& aboutDialog();
    // The options dialog, over this window's options, colours and book; made
    // on first use.
    OptionsDialog& optionDialog();

    kestovar::Book& book() { return book_; }
    kestovar::NamesModel* namesModel() { return names_; }
    // Whether the first showing or activation has loaded the book.
    bool bookLoaded() const { return loaded_; }

    // The list position of the entry that the details panel shows; -1 when
    // none.
    int listPos() const { return ListPos; }

    // How long the search waits after the last key in the search field.
    static constexpr int kSearchDelayMs = 400;

    // Handlers. Those that can fail raise their error; the signal, key and
    // timer connections run them through the general error handler.

    // The load: refills the list from the book files, refreshes the date,
    // limits the search field, selects nothing. Runs once at the first
    // showing or activation; the rebuild runs it again.
    void FormActivate();
    // Shows the entry at the list's selected position.
    void lbKestovarClick();
    // Fills the details panel from RecData.
    void ShowRecord();
    void edtFindChange();
    void tmKestovarTimer();
    // Runs a search that is still waiting for its timer.
    void finishPendingSearch();
    void lbKestovarMouseUp();
    // The keyboard commands; true when the key is one of them.
    bool FormKeyUp(int key, Qt::KeyboardModifiers shift);
    void lblDateClick();
    void RefreshDate();

    // Add (tag 0) always opens the entry dialog; Edit (tag 1) only when an
    // entry is selected. On OK the entry is written and selected.
    void bbtnAddEditClick(QObject* sender);
    // Deletes the selected entry, after the question when DeleteCheck is on.
    void bbtnDeleteClick();
    void DeleteRecord();
    void sbBirthdayClick();
    void spCollingClick();
    void bbtnOptionClick();
    void bbtnAboutClick();
    void bbtnExitClick();
    void CopyInfoToClipboardClick(QObject* sender);
    void lblFIOMouseDown(QObject* sender, Qt::MouseButton button);
    void lblFIOMouseUp(QObject* sender, Qt::MouseButton button);
    void pnlBirthdayClick();
    void pmiCopyInfoClipClick();
    void pmiCopyInfoClip2Click();
    void pmiFormCenterClick();
    void pmiMemPosClick();
    void pmiClearBaseClick();
    void pmiRestoreClick();
    void RxTrayIconClick();
    // After the window system's minimise: with the Tray option on and a tray
    // on the desktop, the window hides and its icon goes into the tray.
    void ApplicationMinimize();
    // At each showing: restores from a minimise, tooltips on again.
    void FormShow();
    // What the details panel shows, for the whole-entry copies.
    kestovar::PanelTexts panelTexts() const;

public slots:
    // A second start asks this instance to come forward.
    void WMRestoreApp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void applyFontsAndColors();
    // The captions and the values of the details panel, in the panel's order.
    QList<QLabel*> prefixLabels() const;
    QList<kestovar::ClickLabel*> valueLabels() const;
    void createMenus();
    void connectHandlers();
    void firstLoad();
    void placeAtFirstShow();
    void restoreFromTray();
    bool ownsWindowOf(const QObject* object) const;
    void selectPosition(int pos);
    int selectedPosition() const;
    // Runs a change of the book between a reset of the names model. When it
    // fails, the book has reloaded itself: nothing is selected any more and
    // the details panel is emptied before the error goes on. A full book
    // changed nothing: the selection stays.
    template <class F> void changeBook(F&& change);
    // The names of the book were reset: nothing is selected.
    void afterFailedChange();
    void applyColor(kestovar::SettingsColor key, const QColor& color);
    kestovar::Settings settings() const;
    class OptionsAdapter;

    // The controls of the layout, named as in it.
    std::unique_ptr<Ui::MainWindow> ui_;
    // The pop-up menus, the timer and the tray icon, which the layout does
    // not hold.
    QMenu* pmKestovar = nullptr;
    QAction* pmiCopyInfoClip = nullptr;
    QAction* pmiCopyInfoClip2 = nullptr;
    QAction* pmiLines1 = nullptr;
    QAction* pmiFormCenter = nullptr;
    QAction* pmiMemPos = nullptr;
    QAction* pmiLines2 = nullptr;
    QAction* pmiClearBase = nullptr;
    // Shown only when a sync account is set up.
    QAction* pmiLinesS = nullptr;
    QAction* pmiSync = nullptr;
    QMenu* pmKestovarTray = nullptr;
    QAction* pmiRestore = nullptr;
    QAction* pmiAbout = nullptr;
    QAction* pmiLinesT2 = nullptr;
    QAction* pmiOptionsT = nullptr;
    QAction* pmiBirthdayT = nullptr;
    QAction* pmiLinesT1 = nullptr;
    QAction* pmiExitT = nullptr;
    kestovar::TrayIcon* RxTrayIcon = nullptr;
    QTimer* tmKestovar = nullptr;  // one-shot, kSearchDelayMs

    kestovar::Book book_;
    kestovar::NamesModel* names_ = nullptr;
    EntryDialog* addEdit_ = nullptr;
    AboutDialog* about_ = nullptr;
    OptionsDialog* option_ = nullptr;
    std::unique_ptr<kestovar::OptionsTarget> optionTarget_;
    kestovar::Options options_;
    // The entry that the details panel shows, and its list position.
    kestovar::Entry RecData;
    int ListPos = -1;
    kestovar::ColorValues colorValues_ = kestovar::kDesignedColors;
    kestovar::platform::ClockWatcher* clockWatcher_ = nullptr;
    bool loaded_ = false;
    bool loadQueued_ = false;
    kestovar::SyncRunner* sync_ = nullptr;
    bool firstShown_ = false;
    bool selecting_ = false;  // the program sets the list's position itself
    // The text colour of the value label under the held left button.
    std::optional<QColor> pressColor_;
    bool tooltipsOn_ = true;
    bool minimizeQueued_ = false;
    std::optional<QPoint> storedPos_;
};
