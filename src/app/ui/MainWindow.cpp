#include "app/ui/MainWindow.h"
#include "ui_MainWindow.h"

#include "app/ui/BevelPanel.h"
#include "app/ui/NameCollation.h"
#include "app/ui/NamesModel.h"
#include "app/ui/TrayIcon.h"
#include "app/ui/AboutDialog.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "birthday/Greetings.h"
#include "birthday/ui/GreetingWindow.h"
#include "dial/ui/DialDialog.h"
#include "platform/qt/ClockWatcher.h"
#include "platform/qt/FrameExtents.h"
#include "settings/Settings.h"
#include "store/ui/EntryDialog.h"
#include "widgets/ClickLabel.h"
#include "widgets/DateText.h"
#include "widgets/Desktop.h"
#include "widgets/Dialogs.h"
#include "widgets/Pictures.h"
#include "widgets/Placement.h"
#include "widgets/WindowKit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <chrono>

using namespace kestovar;

// ---------------------------------------------------------------------------
// MainWindow

MainWindow::MainWindow(const std::string& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(std::make_unique<Ui::MainWindow>()),
      book_(programFolder, MakeCollation())
{
    // The fonts are given in pixels, which a layout file cannot say. The
    // window's own is set before its controls are made, so that none of them
    // lays its text out in the desktop's font first.
    setFont(WindowFont(11));
    ui_->setupUi(this);
    pictures::ApplyPictures(*this);
    // Single border: system menu and minimise only; the size never changes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    move(224, 104);
    setWindowIcon(pictures::MainIcon());

    applyFontsAndColors();
    names_ = new NamesModel(book_, this);
    ui_->lbKestovar->setModel(names_);
    sync_ = new SyncRunner(
        book_, [this](const std::function<void()>& change) { changeBook(change); }, this);
    ui_->lbKestovar->setItemDelegate(new NameDelegate(ui_->lbKestovar));
    ui_->pnlInfo->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    ui_->pnlBirthday->setBevels(BevelPanel::Bevel::Lowered, BevelPanel::Bevel::None);

    tmKestovar = new QTimer(this);
    tmKestovar->setObjectName(QStringLiteral("tmKestovar"));
    tmKestovar->setSingleShot(true);
    tmKestovar->setInterval(kSearchDelayMs);

    createMenus();
    connectHandlers();

    // The list has the focus when the window first shows.
    ui_->lbKestovar->setFocus();
    // Key preview: key releases of every control of this window pass here first.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::applyFontsAndColors()
{
    QFont infoFont = WindowFont(20);
    infoFont.setBold(true);
    ui_->lblInfo->setFont(infoFont);
    // The title takes the width of its text: the substitute font is wider
    // than the one the place was measured with.
    ui_->lblInfo->resize(qMax(ui_->lblInfo->width(), ui_->lblInfo->sizeHint().width()),
                         ui_->lblInfo->height());
    QFont prefixFont = WindowFont(13);
    prefixFont.setBold(true);
    prefixFont.setUnderline(true);
    for (QLabel* l : prefixLabels())
        l->setFont(prefixFont);
    ui_->pnlBirthday->setFont(WindowFont(13));

    // The colours that the settings can replace start as designed; the
    // system colours among them follow the desktop's palette.
    for (std::size_t key = 0; key < colorValues_.size(); ++key)
        applyColor(SettingsColor(key), ColorFromValue(colorValues_[key]));
    SetRole(this, QPalette::WindowText, kNavy);
    for (QPushButton* b : {ui_->bbtnAdd,
                           ui_->bbtnDelete,
                           ui_->bbtnEdit,
                           ui_->bbtnOption,
                           ui_->bbtnAbout,
                           ui_->bbtnExit})
        SetRole(b, QPalette::ButtonText, Qt::black);
    ui_->pnlBirthday->setColor(kSilver);
    SetRole(ui_->pnlBirthday, QPalette::WindowText, Qt::black);
}

QList<QLabel*> MainWindow::prefixLabels() const
{
    return {ui_->lbl_FIO,
            ui_->lbl_Phones,
            ui_->lbl_Adress,
            ui_->lbl_Birthday,
            ui_->lbl_Job,
            ui_->lbl_Email,
            ui_->lbl_URL,
            ui_->lbl_Pager,
            ui_->lbl_Nik};
}

QList<ClickLabel*> MainWindow::valueLabels() const
{
    return {ui_->lblFIO,
            ui_->lblPhone1,
            ui_->lblPhone2,
            ui_->lblPhone3,
            ui_->lblAdress,
            ui_->lblJob,
            ui_->lblEmail,
            ui_->lblURL,
            ui_->lblPager,
            ui_->lblNik};
}

void MainWindow::createMenus()
{
    auto item = [](QMenu* menu, const char* name, const char* caption) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };

    pmKestovar = new QMenu(this);
    pmKestovar->setObjectName(QStringLiteral("pmKestovar"));
    pmiCopyInfoClip = item(pmKestovar, "pmiCopyInfoClip", "&Скопировать данные");
    pmiCopyInfoClip2 = item(pmKestovar, "pmiCopyInfoClip2", "Скопировать данные с префиксом");
    pmiLines1 = separator(pmKestovar, "pmiLines1");
    pmiFormCenter = item(pmKestovar, "pmiFormCenter", "&По центру");
    pmiMemPos = item(pmKestovar, "pmiMemPos", "&Запомнить позицию");
    pmiLines2 = separator(pmKestovar, "pmiLines2");
    pmiClearBase = item(pmKestovar, "pmiClearBase", "Очистить базу");
    pmiLinesS = separator(pmKestovar, "pmiLinesS");
    pmiSync = item(pmKestovar, "pmiSync", "Синхронизировать");
    connect(pmKestovar, &QMenu::aboutToShow, this, [this] {
        const bool setUp = sync_->accountSetUp();
        pmiLinesS->setVisible(setUp);
        pmiSync->setVisible(setUp);
    });
    pmiLinesS->setVisible(false);
    pmiSync->setVisible(false);

    pmKestovarTray = new QMenu(this);
    pmKestovarTray->setObjectName(QStringLiteral("pmKestovarTray"));
    pmiRestore = item(pmKestovarTray, "pmiRestore", "&Восстановить");
    pmiRestore->setIcon(pictures::Icon("restore.png"));
    QFont bold = pmiRestore->font();
    bold.setBold(true);
    pmiRestore->setFont(bold);
    pmKestovarTray->setDefaultAction(pmiRestore);
    pmiAbout = item(pmKestovarTray, "pmiAbout", "&О программе");
    pmiAbout->setIcon(pictures::Icon("info.png"));
    pmiLinesT2 = separator(pmKestovarTray, "pmiLinesT2");
    pmiOptionsT = item(pmKestovarTray, "pmiOptionsT", "&Параметры");
    pmiOptionsT->setIcon(pictures::Icon("options.png"));
    pmiBirthdayT = item(pmKestovarTray, "pmiBirthdayT", "&Именинники");
    pmiBirthdayT->setIcon(pictures::Icon("birthday.png"));
    pmiLinesT1 = separator(pmKestovarTray, "pmiLinesT1");
    pmiExitT = item(pmKestovarTray, "pmiExitT", "В&ыход");
    pmiExitT->setIcon(pictures::Icon("exit.png"));

    // The icon is set before the tray icon can ever be shown: the window's
    // own, already read.
    RxTrayIcon = new TrayIcon(this);
    RxTrayIcon->setObjectName(QStringLiteral("RxTrayIcon"));
    RxTrayIcon->setIcon(windowIcon());
    RxTrayIcon->setHint(QStringLiteral("Kestovar"));
    RxTrayIcon->setPopupMenu(pmKestovarTray);

    // Screen readers name the picture buttons by their hints, and say what
    // the birthday panel's date is.
    for (QToolButton* b : {ui_->sbBirthday, ui_->spColling})
        b->setAccessibleName(b->toolTip());
    ui_->pnlBirthday->setAccessibleDescription(ui_->lbl_Birthday->text());

    // The context menu belongs to the list, the info title, the details panel
    // and everything on it.
    QList<QWidget*> owners = {ui_->lbKestovar, ui_->lblInfo, ui_->pnlInfo, ui_->pnlBirthday};
    for (QLabel* l : ui_->pnlInfo->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        owners.append(l);
    for (QWidget* w : owners) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
            // A scroll area reports the point in its viewport.
            QWidget* origin = w == ui_->lbKestovar ? ui_->lbKestovar->viewport() : w;
            pmKestovar->popup(origin->mapToGlobal(pos));
        });
    }
}

void MainWindow::connectHandlers()
{
    // Every handler runs through the general error handler: an error ends the
    // command and is shown; the window goes on.
    auto run = [this](auto&& f) { return [this, f] { RunCommand(this, f); }; };

    connect(ui_->edtFind, &QLineEdit::textChanged, this, run([this] { edtFindChange(); }));
    connect(tmKestovar, &QTimer::timeout, this, run([this] { tmKestovarTimer(); }));
    // The user selected a name (mouse or keys). Only a selection counts: the
    // view's focus moving onto a row by itself selects nothing.
    connect(ui_->lbKestovar->selectionModel(),
            &QItemSelectionModel::selectionChanged,
            this,
            [this](const QItemSelection& selected) {
                if (selecting_ || selected.isEmpty())
                    return;
                RunCommand(this, [this] { lbKestovarClick(); });
            });
    ui_->lbKestovar->viewport()->installEventFilter(this);
    connect(ui_->lblDate, &ClickLabel::clicked, this, run([this] { lblDateClick(); }));

    connect(ui_->sbBirthday, &QToolButton::clicked, this, run([this] { sbBirthdayClick(); }));
    connect(ui_->spColling, &QToolButton::clicked, this, run([this] { spCollingClick(); }));
    connect(
        ui_->bbtnAdd, &QPushButton::clicked, this, run([this] { bbtnAddEditClick(ui_->bbtnAdd); }));
    connect(ui_->bbtnDelete, &QPushButton::clicked, this, run([this] { bbtnDeleteClick(); }));
    connect(ui_->bbtnEdit, &QPushButton::clicked, this, run([this] {
                bbtnAddEditClick(ui_->bbtnEdit);
            }));
    connect(ui_->bbtnOption, &QPushButton::clicked, this, run([this] { bbtnOptionClick(); }));
    connect(ui_->bbtnAbout, &QPushButton::clicked, this, run([this] { bbtnAboutClick(); }));
    connect(ui_->bbtnExit, &QPushButton::clicked, this, run([this] { bbtnExitClick(); }));

    for (ClickLabel* l : valueLabels()) {
        connect(l, &ClickLabel::clicked, this, run([this, l] { CopyInfoToClipboardClick(l); }));
        connect(l, &ClickLabel::mousePressed, this, [this, l](Qt::MouseButton b) {
            RunCommand(this, [&] { lblFIOMouseDown(l, b); });
        });
        connect(l, &ClickLabel::mouseReleased, this, [this, l](Qt::MouseButton b) {
            RunCommand(this, [&] { lblFIOMouseUp(l, b); });
        });
    }
    connect(ui_->pnlBirthday, &BevelPanel::clicked, this, run([this] { pnlBirthdayClick(); }));

    connect(pmiCopyInfoClip, &QAction::triggered, this, run([this] { pmiCopyInfoClipClick(); }));
    connect(pmiCopyInfoClip2, &QAction::triggered, this, run([this] { pmiCopyInfoClip2Click(); }));
    connect(pmiFormCenter, &QAction::triggered, this, run([this] { pmiFormCenterClick(); }));
    connect(pmiMemPos, &QAction::triggered, this, run([this] { pmiMemPosClick(); }));
    connect(pmiClearBase, &QAction::triggered, this, run([this] { pmiClearBaseClick(); }));
    connect(pmiSync, &QAction::triggered, this, run([this] { sync_->start(); }));
    // While the server is asked, the caption says so and the item waits.
    connect(
        sync_, &SyncRunner::runningChanged, this, [this, title = QString()](bool running) mutable {
            if (running)
                title = windowTitle();
            setWindowTitle(running ? title + QStringLiteral(" — синхронизация…") : title);
            pmiSync->setEnabled(!running);
        });
    connect(pmiRestore, &QAction::triggered, this, run([this] { pmiRestoreClick(); }));
    // Where the tray menu lives outside the program's windows, a dialog that
    // is open does not block it; its commands then wait for the dialog.
    const auto unlessModal = [](auto command) {
        return [command] {
            if (!QApplication::activeModalWidget())
                command();
        };
    };
    connect(pmiAbout, &QAction::triggered, this, run(unlessModal([this] { bbtnAboutClick(); })));
    connect(
        pmiOptionsT, &QAction::triggered, this, run(unlessModal([this] { bbtnOptionClick(); })));
    connect(
        pmiBirthdayT, &QAction::triggered, this, run(unlessModal([this] { sbBirthdayClick(); })));
    connect(pmiExitT, &QAction::triggered, this, run([this] { bbtnExitClick(); }));
    connect(RxTrayIcon, &TrayIcon::click, this, run([this] { RxTrayIconClick(); }));

    // A change of the system clock refreshes the date at once.
    clockWatcher_ = new platform::ClockWatcher(this);
    connect(clockWatcher_, &platform::ClockWatcher::clockSet, this, run([this] { RefreshDate(); }));
}

// ---------------------------------------------------------------------------
// Colours

void MainWindow::setColor(SettingsColor key, const QColor& color)
{
    colorValues_[std::size_t(key)] = ValueOfColor(color);
    applyColor(key, color);
}

void MainWindow::setColorValue(SettingsColor key, ColorValue value)
{
    colorValues_[std::size_t(key)] = value;
    applyColor(key, ColorFromValue(value));
}

ColorValue MainWindow::colorValue(SettingsColor key) const
{
    return colorValues_[std::size_t(key)];
}

void MainWindow::applyColor(SettingsColor key, const QColor& color)
{
    switch (key) {
    case SettingsColor::Name:
        for (QLabel* l : prefixLabels())
            SetRole(l, QPalette::WindowText, color);
        break;
    case SettingsColor::Contents:
        for (QLabel* l : valueLabels())
            SetRole(l, QPalette::WindowText, color);
        break;
    case SettingsColor::PanelBG: ui_->pnlInfo->setColor(color); break;
    case SettingsColor::Info: SetRole(ui_->lblInfo, QPalette::WindowText, color); break;
    case SettingsColor::Date: SetRole(ui_->lblDate, QPalette::WindowText, color); break;
    case SettingsColor::ListBG: SetRole(ui_->lbKestovar, QPalette::Base, color); break;
    case SettingsColor::ListText: SetRole(ui_->lbKestovar, QPalette::Text, color); break;
    case SettingsColor::FindBG: SetRole(ui_->edtFind, QPalette::Base, color); break;
    case SettingsColor::FindText: SetRole(ui_->edtFind, QPalette::Text, color); break;
    case SettingsColor::BackGround: SetRole(this, QPalette::Window, color); break;
    }
}

QColor MainWindow::color(SettingsColor key) const
{
    switch (key) {
    case SettingsColor::Name: return ui_->lbl_FIO->palette().color(QPalette::WindowText);
    case SettingsColor::Contents: return ui_->lblFIO->palette().color(QPalette::WindowText);
    case SettingsColor::PanelBG: return ui_->pnlInfo->color();
    case SettingsColor::Info: return ui_->lblInfo->palette().color(QPalette::WindowText);
    case SettingsColor::Date: return ui_->lblDate->palette().color(QPalette::WindowText);
    case SettingsColor::ListBG: return ui_->lbKestovar->palette().color(QPalette::Base);
    case SettingsColor::ListText: return ui_->lbKestovar->palette().color(QPalette::Text);
    case SettingsColor::FindBG: return ui_->edtFind->palette().color(QPalette::Base);
    case SettingsColor::FindText: return ui_->edtFind->palette().color(QPalette::Text);
    case SettingsColor::BackGround: return palette().color(QPalette::Window);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Settings

// What the options dialog changes, on this window.
class MainWindow::OptionsAdapter : public OptionsTarget {
public:
    explicit OptionsAdapter(MainWindow& window)
        : w_(window)
    {
    }

    Options& options() override { return w_.options_; }
    std::string programFolder() const override { return w_.book_.folder(); }
    FieldWidths bookWidths() const override { return w_.book_.header().widths(); }
    QColor color(SettingsColor element) const override { return w_.color(element); }
    void setColor(SettingsColor element, const QColor& color) override
    {
        w_.setColor(element, color);
    }
    void saveOptions() override { w_.saveOptions(); }
    void reloadBook() override { w_.FormActivate(); }

private:
    MainWindow& w_;
};

Settings MainWindow::settings() const
{
    Settings settings;
    settings.options = options_;
    settings.Colors = colorValues_;
    return settings;
}

void MainWindow::loadOptions()
{
    Settings settings = this->settings();
    ReadSettings(book_.folder(), settings);

    for (std::size_t key = 0; key < settings.Colors.size(); ++key)
        setColorValue(SettingsColor(key), settings.Colors[key]);

    // The window is not on the screen yet; its first showing places it: at
    // the stored edges when they keep it on a screen, else centred.
    move(settings.Left.value_or(x()), settings.Top.value_or(y()));
    if (settings.Left || settings.Top)
        setStoredPosition(pos());

    options_ = settings.options;
}

void MainWindow::saveOptions() const
{
    WriteOptions(book_.folder(), settings());
}

// ---------------------------------------------------------------------------
// Load and selection

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        firstLoad();
    return QWidget::event(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!firstShown_) {
        firstShown_ = true;
        placeAtFirstShow();
    }
    // The program's own showings; what the window system reports by itself
    // (a restore from the taskbar, say) needs nothing more.
    if (!event->spontaneous())
        FormShow();
    // Without a window manager the window may never become active: the first
    // showing loads as well, once the window is on the screen.
    if (!loaded_ && !loadQueued_) {
        loadQueued_ = true;
        QTimer::singleShot(0, this, [this] { firstLoad(); });
    }
}

void MainWindow::firstLoad()
{
    if (loaded_)
        return;
    loaded_ = true;
    RunCommand(this, [this] { FormActivate(); });
    // The window syncs once at its start, in the background.
    RunCommand(this, [this] { sync_->start(); });
}

void MainWindow::placeAtFirstShow()
{
    // Placed by its frame, as "По центру" does. The window manager frames the
    // window only once it is on the screen, after this; asked now, it says
    // which frame it will give. One that does not answer leaves the client
    // area placed.
    QMargins frame = FrameMargins(*this);
    if (frame.isNull())
        frame =
            platform::AskFrameExtents(winId(), std::chrono::milliseconds(500)).value_or(QMargins());
    PlaceFrameAt(*this,
                 OpeningPlace(storedPos_, size().grownBy(frame), Desktop::current().screens()),
                 frame);
}

QRect MainWindow::desktopRect() const
{
    return DesktopOf(Desktop::current().screens());
}

void MainWindow::setStoredPosition(const QPoint& pos)
{
    storedPos_ = pos;
}

void MainWindow::placeOver(QWidget& dialog) const
{
    PlaceFrameAt(dialog,
                 CenteredOver(frameGeometry(), dialog.size().grownBy(FrameMargins(dialog))));
}

void MainWindow::FormActivate()
{
    // The list shows whatever was read, also when a record fails to read.
    struct ResetGuard {
        NamesModel* model;
        ~ResetGuard() { model->endReset(); }
    };
    // Nothing is selected from here on, also when the load fails: the old
    // position may name another entry in the reloaded book.
    ListPos = -1;
    ClearRecord(RecData);
    Book::LoadReport report;
    {
        names_->beginReset();
        ResetGuard guard{names_};
        RefreshDate();
        report = book_.load();
    }
    // No width means no limit for an edit box.
    const int lenFIO = book_.header().LenFIO;
    ui_->edtFind->setMaxLength(lenFIO > 0 ? lenFIO : 32767);
    // A repair is told once, with the list already showing the book.
    if (const auto notice = Book::Notice(report))
        throw KestovarError(*notice);
}

int MainWindow::selectedPosition() const
{
    const QModelIndexList selected = ui_->lbKestovar->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void MainWindow::lbKestovarClick()
{
    const int pos = selectedPosition();
    if (pos < 0)
        return;
    ListPos = pos;
    book_.readEntry(std::size_t(pos), RecData);
    ShowRecord();
    ui_->bbtnDelete->setEnabled(true);
    ui_->bbtnEdit->setEnabled(true);
}

void MainWindow::ShowRecord()
{
    auto text = [](const std::string& utf8) { return QString::fromUtf8(utf8); };
    ui_->lblFIO->setText(text(RecData.FIO));
    ui_->lblPhone1->setText(text(RecData.Phone1));
    ui_->lblPhone2->setText(text(RecData.Phone2));
    ui_->lblPhone3->setText(text(RecData.Phone3));
    ui_->lblAdress->setText(text(RecData.Adress));
    ui_->lblJob->setText(text(RecData.Job));
    ui_->lblEmail->setText(text(RecData.Email));
    ui_->lblURL->setText(text(RecData.URL));
    ui_->lblPager->setText(text(RecData.Pager));
    ui_->lblNik->setText(text(RecData.Nik));
    ui_->pnlBirthday->setCaption(text(BirthdayText(RecData.Birthday)));
    // The copy commands tell a known birthday by this colour.
    ui_->pnlBirthday->setColor(RecData.BirthdayKnown ? kSilver : QColor(Qt::black));
}

void MainWindow::selectPosition(int pos)
{
    const QModelIndex index = names_->index(pos);
    selecting_ = true;
    ui_->lbKestovar->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
    ui_->lbKestovar->scrollTo(index);
}

// ---------------------------------------------------------------------------
// Search

void MainWindow::edtFindChange()
{
    tmKestovar->start();
}

void MainWindow::finishPendingSearch()
{
    // A command acts on the entry the user searched for: a search still
    // waiting for its 400 ms runs now, not later under the command's dialog.
    if (tmKestovar->isActive())
        tmKestovarTimer();
}

void MainWindow::tmKestovarTimer()
{
    tmKestovar->stop();
    // Under a dialog the selection must stay what the dialog was opened
    // for; the search waits until it is closed.
    if (QApplication::activeModalWidget()) {
        tmKestovar->start();
        return;
    }
    // A character that cp1251 cannot hold begins no name.
    const std::optional<std::string> bytes = Utf16ToCp1251(View(ui_->edtFind->text()));
    if (!bytes)
        return;
    const long pos = book_.findPrefix(UpperCase1251(*bytes));
    if (pos < 0)
        return;
    selectPosition(int(pos));
    lbKestovarClick();
}

void MainWindow::lbKestovarMouseUp()
{
    if (!ui_->edtFind->text().isEmpty())
        ui_->edtFind->setText(QString());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        // A held key repeats its press only; the one release comes at the end.
        if (target && target->window() == this && !key->isAutoRepeat()) {
            bool handled = false;
            RunCommand(this, [&] { handled = FormKeyUp(key->key(), key->modifiers()); });
            // Consumed, so that the release does not come back here on its way
            // up to the parents of the control.
            if (handled)
                return true;
        }
    } else if (watched == ui_->lbKestovar->viewport() &&
               event->type() == QEvent::MouseButtonRelease) {
        RunCommand(this, [this] { lbKestovarMouseUp(); });
    } else if (event->type() == QEvent::ToolTip && !tooltipsOn_ && ownsWindowOf(watched)) {
        // In the tray the program's windows show no tooltips; the tray
        // icon's own tooltip is not theirs and stays.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::ownsWindowOf(const QObject* object) const
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    for (const QWidget* w = widget ? widget->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w == this)
            return true;
    }
    return false;
}

bool MainWindow::FormKeyUp(int key, Qt::KeyboardModifiers shift)
{
    if (shift & Qt::AltModifier)
        return false;
    switch (key) {
    case Qt::Key_F2: bbtnAddEditClick(ui_->bbtnAdd); return true;
    case Qt::Key_F3: bbtnDeleteClick(); return true;
    case Qt::Key_F4: bbtnAddEditClick(ui_->bbtnEdit); return true;
    case Qt::Key_F5: sbBirthdayClick(); return true;
    case Qt::Key_F6: spCollingClick(); return true;
    case Qt::Key_F7: ui_->edtFind->setFocus(Qt::ShortcutFocusReason); return true;
    case Qt::Key_F9: bbtnOptionClick(); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Date

void MainWindow::RefreshDate()
{
    const QString sep = QString::fromStdString(
        DateSeparatorOf(QLocale::system().dateFormat(QLocale::ShortFormat).toStdString()));
    ui_->lblDate->setText(DateLabelText(ToQDate(LocalToday()), sep));
}

void MainWindow::lblDateClick()
{
    RefreshDate();
}

// ---------------------------------------------------------------------------
// Commands

void MainWindow::setAddEditDialog(EntryDialog* dialog)
{
    addEdit_ = dialog;
}

EntryDialog& MainWindow::addEditDialog()
{
    if (!addEdit_)
        addEdit_ = new EntryDialog(this);
    return *addEdit_;
}

template <class F> void MainWindow::changeBook(F&& change)
{
    names_->beginReset();
    try {
        change();
    } catch (const BookFullError&) {
        // Nothing was written: the list is as it was.
        names_->endReset();
        if (ListPos >= 0 && std::size_t(ListPos) < book_.size())
            selectPosition(ListPos);
        throw;
    } catch (...) {
        names_->endReset();
        afterFailedChange();
        throw;
    }
    names_->endReset();
}

void MainWindow::afterFailedChange()
{
    // The book has reloaded itself from its files; whatever was selected may
    // stand elsewhere now or be gone.
    ListPos = -1;
    ClearRecord(RecData);
    ShowRecord();
}

void MainWindow::bbtnAddEditClick(QObject* sender)
{
    const int tag = sender ? sender->property("tag").toInt() : 0;
    finishPendingSearch();
    const bool adding = tag == 0;
    if (!adding && (tag != 1 || ListPos == -1))
        return;

    const int editPos = ListPos;
    EntryDialog& dialog = addEditDialog();
    dialog.setEditMode(std::uint8_t(tag));
    if (!adding) {
        // The boxes show the entry as the book holds it now.
        Entry entry = RecData;
        book_.readEntry(std::size_t(ListPos), entry);
        RecData = entry;
    }
    dialog.FormActivate(book_.header(), ToQDate(LocalToday()), RecData);
    if (Desktop::current().runModal(dialog) != QDialog::Accepted)
        return;

    Entry rec = RecData;
    dialog.ReadBoxes(rec);
    std::size_t pos = 0;
    try {
        changeBook([&] { pos = adding ? book_.add(rec) : book_.edit(std::size_t(editPos), rec); });
    } catch (const BookFullError&) {
        MessageDlg(this,
                   QStringLiteral("Книга заполнена: в ней уже 65535 записей."),
                   BoxKind::Warning,
                   BoxButton::Ok);
        return;
    }
    RecData = rec;
    ListPos = int(pos);
    selectPosition(ListPos);
    ShowRecord();
    ui_->bbtnDelete->setEnabled(true);
    ui_->bbtnEdit->setEnabled(true);
}

void MainWindow::bbtnDeleteClick()
{
    finishPendingSearch();
    if (book_.size() == 0 || ListPos == -1)
        return;
    if (options_.DeleteCheck &&
        MessageDlg(this,
                   QStringLiteral("Вы действительно хотите удалить эту запись"),
                   BoxKind::Question,
                   BoxButton::Yes | BoxButton::No) != BoxButton::Yes)
        return;
    DeleteRecord();
}

void MainWindow::DeleteRecord()
{
    changeBook([&] { book_.remove(std::size_t(ListPos)); });
    // The name that moved up into the place is selected, or the one before
    // when the last name of the list went.
    const int count = int(book_.size());
    if (ListPos >= count)
        ListPos = count - 1;
    if (count > 0) {
        selectPosition(ListPos);
        Entry entry = RecData;
        book_.readEntry(std::size_t(ListPos), entry);
        RecData = entry;
    } else {
        // The birthday stays: the panel keeps its date and colour.
        ClearRecord(RecData);
    }
    ShowRecord();
    if (count > 0) {
        ui_->bbtnDelete->setEnabled(true);
        ui_->bbtnEdit->setEnabled(true);
    }
}

void MainWindow::sbBirthdayClick()
{
    const Date today = LocalToday();
    std::vector<DueBirthday> list;
    // Nothing within the interval, or no book: no message either.
    if (!FindBirthdays(book_.folder(), today, options_.Day, list))
        return;
    // Made for this showing, gone once it is closed.
    GreetingWindow frmBirthDay(book_.folder(), std::move(list), today, this);
    Desktop::current().runModal(frmBirthDay);
}

void MainWindow::spCollingClick()
{
    // Made for this showing, gone once it is closed.
    DialDialog dialog(this);
    dialog.move(frameGeometry().topLeft() + QPoint(251, 62));
    Desktop::current().runModal(dialog);
}

void MainWindow::bbtnOptionClick()
{
    OptionsDialog& dialog = optionDialog();
    // Over wherever the window stands now, also hidden in the tray.
    placeOver(dialog);
    Desktop::current().runModal(dialog);
}

OptionsDialog& MainWindow::optionDialog()
{
    if (!option_) {
        optionTarget_ = std::make_unique<OptionsAdapter>(*this);
        option_ = new OptionsDialog(*optionTarget_, this);
    }
    return *option_;
}

void MainWindow::setAboutDialog(AboutDialog* dialog)
{
    about_ = dialog;
}

AboutDialog& MainWindow::aboutDialog()
{
    if (!about_)
        about_ = new AboutDialog(this);
    return *about_;
}

void MainWindow::bbtnAboutClick()
{
    AboutDialog& dialog = aboutDialog();
    // Over wherever the window stands now, also hidden in the tray.
    placeOver(dialog);
    Desktop::current().runModal(dialog);
}

void MainWindow::bbtnExitClick()
{
    close();
    // Closing a window that is hidden in the tray does not end the program
    // by itself: it was not the last visible window.
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    RxTrayIcon->setActive(false);
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Clipboard

void MainWindow::CopyInfoToClipboardClick(QObject* sender)
{
    const auto* label = qobject_cast<const QLabel*>(sender);
    if (!label || label->text().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(label->text());
}

void MainWindow::lblFIOMouseDown(QObject* sender, Qt::MouseButton button)
{
    auto* label = qobject_cast<QLabel*>(sender);
    if (button != Qt::LeftButton || !label)
        return;
    // The colour with red and green inverted: black shows yellow.
    const QColor color = label->palette().color(QPalette::WindowText);
    pressColor_ = color;
    SetRole(label, QPalette::WindowText, ColorFromValue(ValueOfColor(color) ^ 0xFFFF));
}

void MainWindow::lblFIOMouseUp(QObject* sender, Qt::MouseButton button)
{
    auto* label = qobject_cast<QLabel*>(sender);
    if (button != Qt::LeftButton || !label || !pressColor_)
        return;
    SetRole(label, QPalette::WindowText, *pressColor_);
    pressColor_.reset();
}

void MainWindow::pnlBirthdayClick()
{
    // Black: the entry has no birthday. Any other colour copies the text as
    // it stands, empty or not.
    if (ValueOfColor(ui_->pnlBirthday->color()) == clBlack)
        return;
    QGuiApplication::clipboard()->setText(ui_->pnlBirthday->caption());
}

PanelTexts MainWindow::panelTexts() const
{
    auto text = [](const QLabel* l) { return l->text().toStdString(); };
    PanelTexts p;
    p.FIO = text(ui_->lblFIO);
    p.Phone1 = text(ui_->lblPhone1);
    p.Phone2 = text(ui_->lblPhone2);
    p.Phone3 = text(ui_->lblPhone3);
    p.Adress = text(ui_->lblAdress);
    p.Job = text(ui_->lblJob);
    p.Email = text(ui_->lblEmail);
    p.URL = text(ui_->lblURL);
    p.Pager = text(ui_->lblPager);
    p.Nik = text(ui_->lblNik);
    p.Birthday = ui_->pnlBirthday->caption().toStdString();
    p.BirthdaySilver = ValueOfColor(ui_->pnlBirthday->color()) == ValueOfColor(kSilver);
    return p;
}

void MainWindow::pmiCopyInfoClipClick()
{
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(EntryClipboardText(panelTexts(), false)));
}

void MainWindow::pmiCopyInfoClip2Click()
{
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(EntryClipboardText(panelTexts(), true)));
}

// ---------------------------------------------------------------------------
// Position

void MainWindow::pmiFormCenterClick()
{
    move(CenteredOnDesktop(desktopRect(), frameGeometry().size()));
}

void MainWindow::pmiMemPosClick()
{
    // The frame's edges, as the settings load gives them back to move().
    WritePosition(book_.folder(), x(), y());
}

void MainWindow::pmiClearBaseClick()
{
    finishPendingSearch();
    if (MessageDlg(this,
                   QStringLiteral("Внимание все данные в базе будут уничтоженны! Продолжить?"),
                   BoxKind::Warning,
                   BoxButton::Yes | BoxButton::Cancel) != BoxButton::Yes)
        return;
    changeBook([&] { book_.clear(); });
    ListPos = -1;
    ClearRecord(RecData);
    ShowRecord();
}

// ---------------------------------------------------------------------------
// Minimise, tray and restore

MainWindow::ShowState MainWindow::showState() const
{
    if (RxTrayIcon->active())
        return ShowState::InTray;
    return isMinimized() ? ShowState::Minimized : ShowState::Normal;
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || minimizeQueued_)
        return;
    // The window system's own minimise comes first and completes; the
    // handler runs after it, from the event loop.
    minimizeQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        minimizeQueued_ = false;
        if (isMinimized() && isVisible() && !RxTrayIcon->active())
            RunCommand(this, [this] { ApplicationMinimize(); });
    });
}

void MainWindow::ApplicationMinimize()
{
    // The option counts as it is now. Without a tray to hold the icon the
    // window stays minimised on the taskbar.
    if (!options_.Tray || !Desktop::current().trayAvailable())
        return;
    hide();
    RxTrayIcon->setActive(true);
    tooltipsOn_ = false;
    QToolTip::hideText();
}

void MainWindow::FormShow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    tooltipsOn_ = true;
}

void MainWindow::restoreFromTray()
{
    show();
    RxTrayIcon->setActive(false);
    raise();
    activateWindow();
}

void MainWindow::pmiRestoreClick()
{
    restoreFromTray();
}

void MainWindow::RxTrayIconClick()
{
    restoreFromTray();
}

void MainWindow::WMRestoreApp()
{
    if (RxTrayIcon->active()) {
        restoreFromTray();
        return;
    }
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}
