#pragma once
// The main window: the search field over the alphabetical list of names, the
// details panel of the selected entry, the command buttons, the date label,
// the two menus and the tray icon.

#include "settings/ui/UOption.h"
#include "store/Book.h"
#include "store/ClipboardText.h"
#include "store/UFileWorkKV.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDate>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QDialog;
class TfrmAbout;
class TfrmAddEdit;
class TfrmOption;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

namespace kestovar::platform {
class ClockWatcher;
}

namespace kestovar {

// The names of the open book, in list order, for the list view. The book
// changes underneath the model; whoever changes it brackets the change with
// beginReset and endReset so that the view follows.
class TNamesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TNamesModel(Book& book, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

private:
    Book& book_;
};

// Draws the rows of the names list: a fixed height of 13 px, the name in one
// line 2 px from the left edge, vertically centred, "&" shown as itself.
class TNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A label that reports presses, releases and clicks (a left press and release
// on the label; the click comes before the release).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(QWidget* parent = nullptr);

signals:
    void mousePressed(Qt::MouseButton button);
    void mouseReleased(Qt::MouseButton button);
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool leftPressed_ = false;
};

// A panel with an outer and an inner bevel, a background colour of its own
// and a centred caption; it reports clicks like TClickLabel.
class TBevelPanel : public QFrame {
    Q_OBJECT
public:
    enum class Bevel { None, Raised, Lowered };

    explicit TBevelPanel(QWidget* parent = nullptr);

    void setBevels(Bevel outer, Bevel inner);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Bevel outer_ = Bevel::Raised;
    Bevel inner_ = Bevel::None;
    QString caption_;
    QColor color_;
    bool leftPressed_ = false;
};

// A raised line along the lower edge of its rectangle.
class TBevel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The notification-area (tray) icon of the main window. Switching it active
// puts the icon into the desktop's tray, switching it inactive or destroying
// it takes the icon away. A left click on the icon raises click(); a double
// click runs the enabled default item of the pop-up menu; the right button
// opens the pop-up menu and raises nothing.
//
// The active flag is the program's own: where the desktop has no tray, the
// icon is active without anything to show.
class TRxTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TRxTrayIcon(QObject* parent = nullptr);
    ~TRxTrayIcon() override;

    bool active() const { return active_; }
    void setActive(bool active);
    // Whether the icon stands in a tray of the desktop now.
    bool shownOnDesktop() const;

    // The tooltip.
    QString hint() const;
    void setHint(const QString& hint);
    QIcon icon() const;
    void setIcon(const QIcon& icon);
    QMenu* popupMenu() const;
    void setPopupMenu(QMenu* menu);

    // What the desktop reports of the pointer on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason);

signals:
    void click();

private:
    QSystemTrayIcon* icon_ = nullptr;
    bool active_ = false;
};

// Where a window of the given size stands centred on the desktop: each edge
// at half the room left over, raised to the desktop's edge when the window
// is larger than the desktop.
QPoint CenteredOnDesktop(const QRect& desktop, const QSize& window);
// Where a dialog of the given size stands centred over its owner's frame;
// each coordinate raised to 0 when negative.
QPoint CenteredOver(const QRect& owner, const QSize& dialog);

// The date separator of a short date format: its first character that is
// neither a letter nor a quote; "." when there is none.
QChar DateSeparatorOf(const QString& shortDateFormat);
// "dd<sep>mm<sep>yyyy".
QString DateLabelText(const QDate& date, QChar separator);

} // namespace kestovar

class TfrmKestovar : public QWidget {
    Q_OBJECT
public:
    explicit TfrmKestovar(const std::string& programFolder, QWidget* parent = nullptr);
    ~TfrmKestovar() override;

    // What a command button, menu item or key asked for; commands of later
    // stages announce themselves here.
    enum class Command {
        Add,
        Edit,
        Delete,
        Birthdays,
        Dial,
        Options,
        About,
        CopyField,
        CopyBirthday,
        CopyInfo,
        CopyInfoWithPrefix,
        FormCenter,
        MemPos,
        ClearBase,
        Restore,
    };
    Q_ENUM(Command)

    // Where the window stands: shown, minimised to the taskbar, or hidden
    // with its icon in the tray.
    enum class ShowState { Normal, Minimized, InTray };
    Q_ENUM(ShowState)
    ShowState showState() const;
    // Tooltips of the program's windows are off while it sits in the tray.
    bool tooltipsEnabled() const { return tooltipsOn_; }
    // Whether the desktop has a tray to hold the icon; asked at each
    // minimise. The desktop's answer unless replaced.
    void setTrayAvailable(std::function<bool()> available);

    // The screens' rectangles; the desktop is the area of them all. The
    // application's screens unless replaced.
    void setScreens(std::function<QList<QRect>()> screens);
    QRect desktopRect() const;
    // The position stored in the settings file ("Left", "Top"), given by the
    // settings load. The first showing puts the window there when it then
    // lies wholly on one screen; otherwise, and without a stored position,
    // the window opens centred on the desktop.
    void setStoredPosition(const QPoint& pos);
    // Places a dialog centred over this window (also while it is hidden in
    // the tray); done before each showing.
    void placeOver(QWidget& dialog) const;

    // The colours that the settings can replace, by their keys.
    enum class ColorKey {
        Name,        // the nine prefix labels
        Contents,    // the ten value labels
        PanelBG,     // pnlInfo
        Info,        // lblInfo
        Date,        // lblDate
        ListBG,      // lbKestovar
        ListText,
        FindBG,      // edtFind
        FindText,
        BackGround,  // the window
    };
    Q_ENUM(ColorKey)
    // A colour given by its parts; its value becomes 0x00BBGGRR.
    void setColor(ColorKey key, const QColor& color);
    QColor color(ColorKey key) const;
    // The colour as the settings file holds it: a system colour keeps its
    // index and so is saved as it was read.
    void setColorValue(ColorKey key, kestovar::TColor value);
    kestovar::TColor colorValue(ColorKey key) const;

    // The option variables.
    kestovar::TOptions Options;

    // The entry dialog; made on first use when none was given.
    void setAddEditDialog(TfrmAddEdit* dialog);
    TfrmAddEdit& addEditDialog();
    // The About dialog; made on first use when none was given.
    void setAboutDialog(TfrmAbout* dialog);
    TfrmAbout& aboutDialog();
    // The options dialog, over this window's options, colours and book; made
    // on first use.
    TfrmOption& optionDialog();
    // Runs a modal dialog of this window and returns its result; exec()
    // unless replaced (the tests answer the dialog without a nested loop).
    void setModalRunner(std::function<int(QDialog&)> run);

    kestovar::Book& book() { return book_; }
    kestovar::TNamesModel* namesModel() { return names_; }
    // Whether the first showing or activation has loaded the book.
    bool bookLoaded() const { return loaded_; }

    // Today's date for the date label; the system clock unless replaced.
    void setClock(std::function<QDate()> today);

    // The entry that RecData and the details panel show; -1 when none.
    kestovar::TRecData RecData;
    int ListPos = -1;

    // Controls, named as in the window's layout.
    QLineEdit* edtFind = nullptr;
    QListView* lbKestovar = nullptr;
    QToolButton* sbBirthday = nullptr;
    QToolButton* spColling = nullptr;
    QLabel* lblInfo = nullptr;
    kestovar::TClickLabel* lblDate = nullptr;
    kestovar::TBevelPanel* pnlInfo = nullptr;
    kestovar::TBevel* bvlLine = nullptr;
    QPushButton* bbtnAdd = nullptr;
    QPushButton* bbtnDelete = nullptr;
    QPushButton* bbtnEdit = nullptr;
    QPushButton* bbtnOption = nullptr;
    QPushButton* bbtnAbout = nullptr;
    QPushButton* bbtnExit = nullptr;

    QLabel* lbl_FIO = nullptr;
    QLabel* lbl_Phones = nullptr;
    QLabel* lbl_Adress = nullptr;
    QLabel* lbl_Birthday = nullptr;
    QLabel* lbl_Job = nullptr;
    QLabel* lbl_Email = nullptr;
    QLabel* lbl_URL = nullptr;
    QLabel* lbl_Pager = nullptr;
    QLabel* lbl_Nik = nullptr;
    kestovar::TClickLabel* lblFIO = nullptr;
    kestovar::TClickLabel* lblPhone1 = nullptr;
    kestovar::TClickLabel* lblPhone2 = nullptr;
    kestovar::TClickLabel* lblPhone3 = nullptr;
    kestovar::TClickLabel* lblAdress = nullptr;
    kestovar::TClickLabel* lblJob = nullptr;
    kestovar::TClickLabel* lblEmail = nullptr;
    kestovar::TClickLabel* lblURL = nullptr;
    kestovar::TClickLabel* lblPager = nullptr;
    kestovar::TClickLabel* lblNik = nullptr;
    kestovar::TBevelPanel* pnlBirthday = nullptr;

    QMenu* pmKestovar = nullptr;
    QAction* pmiCopyInfoClip = nullptr;
    QAction* pmiCopyInfoClip2 = nullptr;
    QAction* pmiLines1 = nullptr;
    QAction* pmiFormCenter = nullptr;
    QAction* pmiMemPos = nullptr;
    QAction* pmiLines2 = nullptr;
    QAction* pmiClearBase = nullptr;

    QMenu* pmKestovarTray = nullptr;
    QAction* pmiRestore = nullptr;
    QAction* pmiAbout = nullptr;
    QAction* pmiLinesT2 = nullptr;
    QAction* pmiOptionsT = nullptr;
    QAction* pmiBirthdayT = nullptr;
    QAction* pmiLinesT1 = nullptr;
    QAction* pmiExitT = nullptr;

    kestovar::TRxTrayIcon* RxTrayIcon = nullptr;

    // The one-shot search timer, 400 ms.
    QTimer* tmKestovar = nullptr;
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
    kestovar::TPanelTexts panelTexts() const;

public slots:
    // A second start asks this instance to come forward.
    void WMRestoreApp();

signals:
    void commandRequested(TfrmKestovar::Command command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void createDetailsPanel();
    void createMenus();
    void connectHandlers();
    void FormCreate();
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
    template <class F>
    void changeBook(F&& change);
    // The names of the book were reset: nothing is selected.
    void afterFailedChange();
    void applyColor(ColorKey key, const QColor& color);
    int runModal(QDialog& dialog);

    kestovar::Book book_;
    kestovar::TNamesModel* names_ = nullptr;
    TfrmAddEdit* addEdit_ = nullptr;
    TfrmAbout* about_ = nullptr;
    TfrmOption* option_ = nullptr;
    std::unique_ptr<kestovar::TOptionTarget> optionTarget_;
    std::function<int(QDialog&)> runModal_;
    // Designed colours, in the order of ColorKey.
    std::array<kestovar::TColor, 10> colorValues_ = {
        kestovar::clNavy,   kestovar::clBlack,  kestovar::clBtnFace,    kestovar::clMaroon,
        kestovar::clBlue,   kestovar::clWindow, kestovar::clWindowText, kestovar::clWhite,
        kestovar::clNavy,   kestovar::clBtnFace,
    };
    kestovar::platform::ClockWatcher* clockWatcher_ = nullptr;
    std::function<QDate()> today_;
    bool loaded_ = false;
    bool loadQueued_ = false;
    bool firstShown_ = false;
    bool selecting_ = false;  // the program sets the list's position itself
    // The text colour of the value label under the held left button.
    std::optional<QColor> pressColor_;
    bool tooltipsOn_ = true;
    bool minimizeQueued_ = false;
    std::function<bool()> trayAvailable_;
    std::function<QList<QRect>()> screens_;
    std::optional<QPoint> storedPos_;
};
