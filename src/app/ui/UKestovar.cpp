/*
 * Implements the main window together with the small widgets it is built from: a list model over
 * the book's names with its row delegate, a label and a bevelled panel that report clicks, an
 * etched line, a tray icon wrapper, and helpers that centre windows and format the date label.
 * TfrmKestovar creates its controls at fixed positions. It routes every signal through RunCommand,
 * so an error ends only that command, and it loads the book once, at the first activation or
 * showing. The shown entry lives in ListPos and RecData. A selection in the list reads the entry
 * from the book and fills the details panel, and every change to the book goes through changeBook,
 * which brackets it with a model reset. Typing in the find box restarts a one-shot timer, and when
 * the timer runs it selects the first name with the typed prefix; minimising can hide the window
 * into the tray, from which it is restored.
 */
#include "app/ui/UKestovar.h"

#include "widgets/Dialogs.h"
#include "widgets/WindowKit.h"
#include "app/ui/NameCollation.h"
#include "widgets/Pictures.h"
#include "app/ui/UAbout.h"
#include "birthday/ui/UBirthDay.h"
#include "platform/qt/ClockWatcher.h"
#include "settings/Settings.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "store/ui/UAddEdit.h"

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
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <string_view>

using namespace kestovar;

namespace kestovar {

// ---------------------------------------------------------------------------
// TNamesModel

TNamesModel::TNamesModel(Book& book, QObject* parent) : QAbstractListModel(parent), book_(book) {}

// A flat list: a valid parent has no children, so only the root reports the book's size.
int TNamesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(book_.size());
}

QVariant TNamesModel::data(const QModelIndex& index, int role) const
{
    // The row bound also covers an index the view still holds after a reset has made the book
    // shorter.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    // The entry's name text is already UTF-16, so it goes straight into a QString.
    return QString::fromStdU16String(book_.name(std::size_t(index.row())).text);
}

// ---------------------------------------------------------------------------
// TNameDelegate

void TNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const
{
    // Selected rows fill with Highlight and draw in HighlightedText, the others with Base and
    // Text. These come from the palette the view passes in, whose Base and Text roles applyColor
    // sets for the list.
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
    const QColor textColor = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->setPen(textColor);
    painter->setFont(option.font);
    // The clip keeps a long name from drawing past the right edge or into the next row.
    painter->setClipRect(option.rect);
    // drawText without Qt::TextShowMnemonic leaves "&" as it is.
    painter->drawText(option.rect.adjusted(2, 0, 0, 0),
                      int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                      index.data(Qt::DisplayRole).toString());
    // The focus frame is drawn with a cosmetic pen and dash pattern {1, 1}, one pixel on and one
    // off at any transform. Shrinking the right and bottom edges by one keeps the outline inside
    // the row.
    if (option.state & QStyle::State_HasFocus) {
        QPen pen(textColor);
        pen.setCosmetic(true);
        pen.setDashPattern({1, 1});
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    // Restoring undoes the pen, brush, font and clip, so the next row starts from the view's own
    // painter state.
    painter->restore();
}

// The list sets uniform item sizes, so the view takes this one answer for every row instead of
// asking each row.
QSize TNameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The list stretches its rows to its own width; a long name is cut off at
    // the edge, there is no horizontal scrolling.
    return QSize(1, kRowHeight);
}

// ---------------------------------------------------------------------------
// TClickLabel

TClickLabel::TClickLabel(QWidget* parent) : QLabel(parent)
{
    // Names and addresses are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    // With top-left alignment, a wrapped text starts at the top of the label's fixed rectangle
    // instead of being centred in it.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TClickLabel::mousePressEvent(QMouseEvent* event)
{
    // Only a left press is remembered for clicked. mousePressed goes out for every button, and the
    // window uses it to tint the label.
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    emit mousePressed(event->button());
    // Accepting the press keeps it from passing on to the parent panel.
    event->accept();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A click needs a left press on the label and a left release inside it. Pressing, dragging
        // off and releasing outside raises no clicked.
        const bool inside = rect().contains(event->position().toPoint());
        const bool wasPressed = leftPressed_;
        // The flag is cleared on every left release, so a later release without a new press cannot
        // click.
        leftPressed_ = false;
        if (wasPressed && inside)
            emit clicked();
    }
    // mouseReleased follows clicked, so the window restores the label's colour only after the
    // click has been handled.
    emit mouseReleased(event->button());
    event->accept();
}

// ---------------------------------------------------------------------------
// TBevelPanel

TBevelPanel::TBevelPanel(QWidget* parent) : QFrame(parent)
{
    // The default fill is the button colour of the palette at construction; setColor replaces it.
    color_ = palette().color(QPalette::Button);
}

void TBevelPanel::setBevels(Bevel outer, Bevel inner)
{
    // Each setter stores its value and schedules a repaint; drawing happens only in paintEvent.
    outer_ = outer;
    inner_ = inner;
    update();
}

void TBevelPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void TBevelPanel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void TBevelPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    // The whole rectangle is filled first, and the bevels are drawn over its outer pixels.
    p.fillRect(r, color_);
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    // Each bevel draws a one-pixel frame, light on the top and left with dark on the bottom and
    // right when raised, and the reverse when lowered. It then shrinks r by a pixel on each side,
    // so an inner bevel sits inside the outer one. None draws nothing and leaves r as it was.
    auto drawBevel = [&](Bevel bevel) {
        if (bevel == Bevel::None)
            return;
        const QColor topLeft = bevel == Bevel::Raised ? light : shadow;
        const QColor bottomRight = bevel == Bevel::Raised ? shadow : light;
        p.setPen(topLeft);
        // The top and left lines stop one pixel short, and the bottom-right colour covers the
        // corners. For a 353×289 panel the top line runs over x 0 to 351, and the right line takes
        // column 352 over rows 0 to 288.
        p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        p.setPen(bottomRight);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    };
    drawBevel(outer_);
    drawBevel(inner_);
    // The caption is centred in what the bevels leave: for pnlInfo, with two bevels, that is two
    // pixels in on every side.
    if (!caption_.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, int(Qt::AlignCenter | Qt::TextSingleLine), caption_);
    }
}

void TBevelPanel::mousePressEvent(QMouseEvent* event)
{
    // The same press-then-release-inside rule as TClickLabel, but without the press and release
    // signals.
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    event->accept();
}

void TBevelPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool wasPressed = leftPressed_;
        leftPressed_ = false;
        if (wasPressed && rect().contains(event->position().toPoint()))
            emit clicked();
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// TBevel

void TBevel::paintEvent(QPaintEvent*)
{
    // An etched line along the bottom two rows of the widget, light above dark. For bvlLine, 5
    // pixels high, these are rows 3 and 4.
    QPainter p(this);
    const int h = height();
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, h - 2, width() - 1, h - 2);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, h - 1, width() - 1, h - 1);
}

// ---------------------------------------------------------------------------
// TRxTrayIcon

TRxTrayIcon::TRxTrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this))
{
    // Every report from the desktop about the icon goes through activate.
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activate(reason); });
}

TRxTrayIcon::~TRxTrayIcon()
{
    // Hiding the icon here takes it out of the tray even when the window is destroyed while it
    // sits there.
    setActive(false);
}

void TRxTrayIcon::setActive(bool active)
{
    // active_ records the request even where no tray exists, so active() and shownOnDesktop() can
    // differ.
    active_ = active;
    // Only a tray that is there is asked to show the icon: elsewhere the
    // request would end in a complaint and nothing on the screen.
    if (active && QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
    else
        icon_->hide();
}

bool TRxTrayIcon::shownOnDesktop() const
{
    // This is the QSystemTrayIcon's visibility, which is false where no tray is available even
    // while active() is true.
    return icon_->isVisible();
}

QString TRxTrayIcon::hint() const
{
    return icon_->toolTip();
}

void TRxTrayIcon::setHint(const QString& hint)
{
    icon_->setToolTip(hint);
}

QIcon TRxTrayIcon::icon() const
{
    return icon_->icon();
}

void TRxTrayIcon::setIcon(const QIcon& icon)
{
    icon_->setIcon(icon);
}

QMenu* TRxTrayIcon::popupMenu() const
{
    return icon_->contextMenu();
}

void TRxTrayIcon::setPopupMenu(QMenu* menu)
{
    // The desktop (or Qt for it) opens the menu on the right button.
    icon_->setContextMenu(menu);
}

void TRxTrayIcon::activate(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    // Trigger raises click. A double click runs the menu's default action only when there is one
    // and it is enabled. Every other reason is left to Qt.
    case QSystemTrayIcon::Trigger: emit click(); break;
    case QSystemTrayIcon::DoubleClick:
        if (QMenu* menu = popupMenu()) {
            QAction* item = menu->defaultAction();
            if (item && item->isEnabled())
                item->trigger();
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Placing windows

QPoint CenteredOnDesktop(const QRect& desktop, const QSize& window)
{
    // Centres within the desktop, but a window larger than the desktop starts at the desktop's
    // edge instead of off it. Desktop 0,0 1920×1080 with a 607×384 window gives (656, 348); a
    // window 2000 wide gets the desktop's x.
    return {desktop.x() + qMax(0, (desktop.width() - window.width()) / 2),
            desktop.y() + qMax(0, (desktop.height() - window.height()) / 2)};
}

QPoint CenteredOver(const QRect& owner, const QSize& dialog)
{
    // Only negative global coordinates are clamped, not the owner's area. An owner at 224,104 of
    // 607×384 and a 273×145 dialog give (391, 223).
    return {qMax(0, owner.x() + (owner.width() - dialog.width()) / 2),
            qMax(0, owner.y() + (owner.height() - dialog.height()) / 2)};
}

// ---------------------------------------------------------------------------
// The date label

QString DateLabelText(const QDate& date, const QString& separator)
{
    // Day and month are padded to two digits and the year to four, joined by the separator. Day 5
    // and month 3 show as "05" and "03", and a year below 1000 gets leading zeros.
    return QStringLiteral("%1%2%3%4%5")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

} // namespace kestovar

// ---------------------------------------------------------------------------
// TfrmKestovar

namespace {

QColor ButtonFace()
{
    // The colour is read from the application palette at each call, so it is the style's button
    // colour as it stands when the caller asks.
    return QApplication::palette().color(QPalette::Button);
}

} // namespace

// The book is opened on the program folder with the name ordering from MakeNameLess. The clock,
// tray availability and screen list are held as functions, which setClock, setTrayAvailable and
// setScreens replace.
TfrmKestovar::TfrmKestovar(const std::string& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      book_(programFolder, MakeNameLess()),
      today_([] {
          // LocalToday's date, turned into a QDate for the date label and the dialogs.
          const Date today = LocalToday();
          return QDate(today.Year, today.Month, today.Day);
      }),
      trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      screens_([] {
          // Each screen's geometry in virtual desktop coordinates. desktopRect unites them, and
          // placeAtFirstShow tests a stored position against each one.
          QList<QRect> rects;
          for (const QScreen* s : QGuiApplication::screens())
              rects.append(s->geometry());
          return rects;
      })
{
    setObjectName(QStringLiteral("frmKestovar"));
    setWindowTitle(QStringLiteral("Кестовар"));
    // Single border: system menu and minimise only; the size never changes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(607, 384);
    // This place holds only until the first show, where placeAtFirstShow chooses the real one.
    move(224, 104);
    setWindowIcon(pictures::MainIcon());
    setFont(WindowFont(11));
    setAutoFillBackground(true);
    // The window's background is the button face with navy text until applyColor sets the
    // BackGround colour.
    SetRole(this, QPalette::Window, ButtonFace());
    SetRole(this, QPalette::WindowText, kNavy);

    // Order matters. The details labels go onto pnlInfo, which createControls makes; createMenus
    // collects those labels for the context menu; connectHandlers needs every widget and menu item
    // to exist.
    createControls();
    createDetailsPanel();
    createMenus();
    connectHandlers();
    FormCreate();

    // The list has the focus when the window first shows.
    lbKestovar->setFocus();
    // Key preview: key releases of every control of this window pass here first.
    qApp->installEventFilter(this);
}

TfrmKestovar::~TfrmKestovar()
{
    // Removed before the child widgets are destroyed, so no event reaches eventFilter while the
    // widgets it reads are going away.
    qApp->removeEventFilter(this);
}

void TfrmKestovar::createControls()
{
    edtFind = new QLineEdit(this);
    edtFind->setObjectName(QStringLiteral("edtFind"));
    edtFind->setGeometry(4, 7, 237, 21);
    // White with navy text until the FindBG and FindText colours are applied.
    SetRole(edtFind, QPalette::Base, Qt::white);
    SetRole(edtFind, QPalette::Text, kNavy);

    // The model reads the book directly and keeps no copy of it, so every change to the book must
    // come between beginReset and endReset, as changeBook and FormActivate do.
    names_ = new TNamesModel(book_, this);
    lbKestovar = new QListView(this);
    lbKestovar->setObjectName(QStringLiteral("lbKestovar"));
    lbKestovar->setGeometry(4, 32, 237, 297);
    lbKestovar->setModel(names_);
    lbKestovar->setItemDelegate(new TNameDelegate(lbKestovar));
    // Uniform sizes let the view take one size hint for all rows.
    lbKestovar->setUniformItemSizes(true);
    lbKestovar->setSelectionMode(QAbstractItemView::SingleSelection);
    lbKestovar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbKestovar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling moves by whole rows.
    lbKestovar->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    lbKestovar->setTextElideMode(Qt::ElideNone);
    // Set on the list's own palette; ListBG and ListText later change these same two roles.
    SetRole(lbKestovar, QPalette::Base, QApplication::palette().color(QPalette::Base));
    SetRole(lbKestovar, QPalette::Text, QApplication::palette().color(QPalette::Text));

    // Flat tool buttons 44×37 along the top. They take no focus, so clicking one leaves the focus
    // where it was.
    auto makeFlatButton = [this](const char* name, int x, const char* hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 1, 44, 37);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(32, 32));
        b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    sbBirthday = makeFlatButton("sbBirthday", 248, "Именинники");
    spColling = makeFlatButton("spColling", 296, "Телефон");
    // The birthday button's icon is set later, in FormCreate.
    spColling->setIcon(QIcon(pictures::Telephone()));

    lblInfo = new QLabel(QStringLiteral("Информация:"), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setGeometry(374, 10, 132, 24);
    lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont infoFont = WindowFont(20);
    infoFont.setBold(true);
    lblInfo->setFont(infoFont);
    // The label takes the width of its text: the substitute font is wider
    // than the one the place was measured with.
    lblInfo->resize(qMax(lblInfo->width(), lblInfo->sizeHint().width()), lblInfo->height());
    SetRole(lblInfo, QPalette::WindowText, kMaroon);

    lblDate = new TClickLabel(this);
    lblDate->setObjectName(QStringLiteral("lblDate"));
    // RefreshDate fills the text at load time and again whenever the clock changes or the label is
    // clicked.
    lblDate->setGeometry(549, 1, 55, 13);
    lblDate->setToolTip(QStringLiteral("Текущая дата"));
    SetRole(lblDate, QPalette::WindowText, kBlue);

    pnlInfo = new TBevelPanel(this);
    pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
    pnlInfo->setGeometry(248, 40, 353, 289);
    // A raised outer bevel with a lowered one inside it.
    pnlInfo->setBevels(TBevelPanel::Bevel::Raised, TBevelPanel::Bevel::Lowered);
    pnlInfo->setColor(ButtonFace());

    bvlLine = new TBevel(this);
    bvlLine->setObjectName(QStringLiteral("bvlLine"));
    bvlLine->setGeometry(3, 332, 598, 5);

    // Buttons are not auto-default. A null picture leaves a button without an icon, as for the
    // About button.
    auto makeButton = [this](const char* name, const QRect& place, const char* caption,
                             const QPixmap& picture) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(place);
        b->setAutoDefault(false);
        SetRole(b, QPalette::ButtonText, Qt::black);
        if (!picture.isNull()) {
            b->setIcon(QIcon(picture));
            b->setIconSize(QSize(16, 16));
        }
        return b;
    };
    bbtnAdd = makeButton("bbtnAdd", QRect(4, 344, 97, 33), "Добавить", pictures::AddPicture());
    bbtnDelete =
        makeButton("bbtnDelete", QRect(104, 344, 97, 33), "Удалить", pictures::DeletePicture());
    bbtnEdit = makeButton("bbtnEdit", QRect(204, 344, 97, 33), "Изменить", pictures::EditPicture());
    bbtnOption = makeButton("bbtnOption", QRect(307, 344, 107, 33), "Параметры",
                            pictures::OptionsPicture());
    bbtnAbout = makeButton("bbtnAbout", QRect(435, 344, 81, 33), "О программе", QPixmap());
    bbtnExit = makeButton("bbtnExit", QRect(521, 344, 80, 33), "Выход", pictures::ExitPicture());
    // The shared add/edit handler tells the two buttons apart by their tag.
    bbtnAdd->setProperty("tag", 0);
    bbtnEdit->setProperty("tag", 1);

    // Tab runs from the find box to the list and then along the bottom buttons from left to right;
    // the flat tool buttons take no focus and are not part of it.
    QWidget::setTabOrder(edtFind, lbKestovar);
    QWidget::setTabOrder(lbKestovar, bbtnAdd);
    QWidget::setTabOrder(bbtnAdd, bbtnDelete);
    QWidget::setTabOrder(bbtnDelete, bbtnEdit);
    QWidget::setTabOrder(bbtnEdit, bbtnOption);
    QWidget::setTabOrder(bbtnOption, bbtnAbout);
    QWidget::setTabOrder(bbtnAbout, bbtnExit);

    tmKestovar = new QTimer(this);
    tmKestovar->setObjectName(QStringLiteral("tmKestovar"));
    // One-shot, and each keystroke restarts it, so the search runs once typing has paused for
    // kSearchDelayMs.
    tmKestovar->setSingleShot(true);
    tmKestovar->setInterval(kSearchDelayMs);
}

void TfrmKestovar::createDetailsPanel()
{
    // Captions are bold and underlined, one size larger than the window's font.
    QFont prefixFont = WindowFont(13);
    prefixFont.setBold(true);
    prefixFont.setUnderline(true);

    // Captions are plain QLabels. Values are TClickLabels so that a click on one can copy its
    // text.
    auto prefix = [&](const char* name, const char* caption, const QRect& place) {
        auto* l = new QLabel(QString::fromUtf8(caption), pnlInfo);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        l->setFont(prefixFont);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        SetRole(l, QPalette::WindowText, kNavy);
        return l;
    };
    // Fields that can run long wrap inside their fixed height; the phones and the pager stay on
    // one line.
    auto value = [&](const char* name, const QRect& place, bool wraps) {
        auto* l = new TClickLabel(pnlInfo);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        l->setWordWrap(wraps);
        SetRole(l, QPalette::WindowText, Qt::black);
        return l;
    };

    // Each caption starts at x 4, and its value starts just right of it on the same row, a pixel
    // or two lower.
    lbl_FIO = prefix("lbl_FIO", kCaptionFIO, QRect(4, 10, 47, 16));
    lblFIO = value("lblFIO", QRect(52, 12, 298, 13), true);
    lbl_Phones = prefix("lbl_Phones", kCaptionPhones, QRect(4, 34, 92, 16));
    lblPhone1 = value("lblPhone1", QRect(98, 36, 252, 13), false);
    lblPhone2 = value("lblPhone2", QRect(98, 52, 252, 13), false);
    lblPhone3 = value("lblPhone3", QRect(98, 68, 252, 13), false);
    lbl_Adress = prefix("lbl_Adress", kCaptionAdress, QRect(4, 84, 50, 16));
    lblAdress = value("lblAdress", QRect(56, 86, 294, 26), true);
    lbl_Birthday = prefix("lbl_Birthday", kCaptionBirthday, QRect(4, 114, 117, 16));
    // The birthday is shown as the caption of a sunken silver panel rather than as a label. The
    // panel's colour also marks whether the birthday is known, as ShowRecord sets it.
    pnlBirthday = new TBevelPanel(pnlInfo);
    pnlBirthday->setObjectName(QStringLiteral("pnlBirthday"));
    pnlBirthday->setGeometry(128, 116, 177, 17);
    pnlBirthday->setBevels(TBevelPanel::Bevel::Lowered, TBevelPanel::Bevel::None);
    pnlBirthday->setColor(kSilver);
    pnlBirthday->setFont(WindowFont(13));
    SetRole(pnlBirthday, QPalette::WindowText, Qt::black);
    lbl_Job = prefix("lbl_Job", kCaptionJob, QRect(4, 140, 85, 16));
    lblJob = value("lblJob", QRect(90, 142, 260, 39), true);
    lbl_Email = prefix("lbl_Email", kCaptionEmail, QRect(4, 184, 49, 16));
    lblEmail = value("lblEmail", QRect(54, 185, 296, 13), true);
    lbl_URL = prefix("lbl_URL", kCaptionURL, QRect(4, 208, 35, 16));
    lblURL = value("lblURL", QRect(40, 210, 310, 13), true);
    lbl_Pager = prefix("lbl_Pager", kCaptionPager, QRect(4, 234, 71, 16));
    lblPager = value("lblPager", QRect(76, 237, 274, 13), false);
    lbl_Nik = prefix("lbl_Nik", kCaptionNik, QRect(4, 261, 52, 16));
    lblNik = value("lblNik", QRect(58, 263, 292, 13), true);
}

void TfrmKestovar::createMenus()
{
    // An "&" in a caption marks the item's access key.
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

    pmKestovarTray = new QMenu(this);
    pmKestovarTray->setObjectName(QStringLiteral("pmKestovarTray"));
    pmiRestore = item(pmKestovarTray, "pmiRestore", "&Восстановить");
    pmiRestore->setIcon(QIcon(pictures::RestorePicture()));
    QFont bold = pmiRestore->font();
    bold.setBold(true);
    pmiRestore->setFont(bold);
    // The bold default action is also what a double click on the tray icon runs.
    pmKestovarTray->setDefaultAction(pmiRestore);
    pmiAbout = item(pmKestovarTray, "pmiAbout", "&О программе");
    pmiAbout->setIcon(QIcon(pictures::AboutPicture()));
    pmiLinesT2 = separator(pmKestovarTray, "pmiLinesT2");
    pmiOptionsT = item(pmKestovarTray, "pmiOptionsT", "&Параметры");
    pmiOptionsT->setIcon(QIcon(pictures::OptionsPicture()));
    pmiBirthdayT = item(pmKestovarTray, "pmiBirthdayT", "&Именинники");
    pmiBirthdayT->setIcon(QIcon(pictures::BirthdayPicture()));
    pmiLinesT1 = separator(pmKestovarTray, "pmiLinesT1");
    pmiExitT = item(pmKestovarTray, "pmiExitT", "В&ыход");
    pmiExitT->setIcon(QIcon(pictures::ExitPicture()));

    // The icon is set before the tray icon can ever be shown.
    RxTrayIcon = new TRxTrayIcon(this);
    RxTrayIcon->setObjectName(QStringLiteral("RxTrayIcon"));
    RxTrayIcon->setIcon(pictures::MainIcon());
    RxTrayIcon->setHint(QStringLiteral("Kestovar"));
    // Right-clicking the tray icon opens this menu.
    RxTrayIcon->setPopupMenu(pmKestovarTray);

    // The context menu belongs to the list, the info title, the details panel
    // and everything on it.
    QList<QWidget*> owners = {lbKestovar, lblInfo, pnlInfo, pnlBirthday};
    // Only pnlInfo's direct QLabel children, that is the captions and the values; pnlBirthday is
    // not a QLabel and is listed by name above.
    for (QLabel* l : pnlInfo->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        owners.append(l);
    for (QWidget* w : owners) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        // w is captured by value, so each connection maps the point from its own widget.
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
            // A scroll area reports the point in its viewport.
            QWidget* origin = w == lbKestovar ? lbKestovar->viewport() : w;
            pmKestovar->popup(origin->mapToGlobal(pos));
        });
    }
}

void TfrmKestovar::connectHandlers()
{
    // Every handler runs through the general error handler: an error ends the
    // command and is shown; the window goes on.
    auto run = [this](auto&& f) {
        // f is copied into the returned lambda, so each connection keeps its own handler alive.
        return [this, f] { RunCommand(this, f); };
    };

    // textChanged fires for changes made by code as well, such as lbKestovarMouseUp clearing the
    // box, and those restart the search timer too.
    connect(edtFind, &QLineEdit::textChanged, this, run([this] { edtFindChange(); }));
    connect(tmKestovar, &QTimer::timeout, this, run([this] { tmKestovarTimer(); }));
    // The user selected a name (mouse or keys). Only a selection counts: the
    // view's focus moving onto a row by itself selects nothing.
    connect(lbKestovar->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                // selecting_ is true while selectPosition selects, so the window's own selections
                // skip this handler, and their callers show the entry themselves. A change that
                // only deselects is ignored as well.
                if (selecting_ || selected.isEmpty())
                    return;
                RunCommand(this, [this] { lbKestovarClick(); });
            });
    // The viewport receives the list's mouse releases; eventFilter turns them into
    // lbKestovarMouseUp.
    lbKestovar->viewport()->installEventFilter(this);
    connect(lblDate, &TClickLabel::clicked, this, run([this] { lblDateClick(); }));

    connect(sbBirthday, &QToolButton::clicked, this, run([this] { sbBirthdayClick(); }));
    connect(spColling, &QToolButton::clicked, this, run([this] { spCollingClick(); }));
    // Add and Edit share one handler, which reads the button's tag to tell them apart.
    connect(bbtnAdd, &QPushButton::clicked, this, run([this] { bbtnAddEditClick(bbtnAdd); }));
    connect(bbtnDelete, &QPushButton::clicked, this, run([this] { bbtnDeleteClick(); }));
    connect(bbtnEdit, &QPushButton::clicked, this, run([this] { bbtnAddEditClick(bbtnEdit); }));
    connect(bbtnOption, &QPushButton::clicked, this, run([this] { bbtnOptionClick(); }));
    connect(bbtnAbout, &QPushButton::clicked, this, run([this] { bbtnAboutClick(); }));
    connect(bbtnExit, &QPushButton::clicked, this, run([this] { bbtnExitClick(); }));

    // A click on a value label copies its text. A left press tints the label and the release
    // restores its colour.
    for (TClickLabel* l : {lblFIO, lblPhone1, lblPhone2, lblPhone3, lblAdress, lblJob, lblEmail,
                           lblURL, lblPager, lblNik}) {
        connect(l, &TClickLabel::clicked, this, run([this, l] { CopyInfoToClipboardClick(l); }));
        connect(l, &TClickLabel::mousePressed, this, [this, l](Qt::MouseButton b) {
            RunCommand(this, [&] { lblFIOMouseDown(l, b); });
        });
        connect(l, &TClickLabel::mouseReleased, this, [this, l](Qt::MouseButton b) {
            RunCommand(this, [&] { lblFIOMouseUp(l, b); });
        });
    }
    connect(pnlBirthday, &TBevelPanel::clicked, this, run([this] { pnlBirthdayClick(); }));

    connect(pmiCopyInfoClip, &QAction::triggered, this, run([this] { pmiCopyInfoClipClick(); }));
    connect(pmiCopyInfoClip2, &QAction::triggered, this, run([this] { pmiCopyInfoClip2Click(); }));
    connect(pmiFormCenter, &QAction::triggered, this, run([this] { pmiFormCenterClick(); }));
    connect(pmiMemPos, &QAction::triggered, this, run([this] { pmiMemPosClick(); }));
    connect(pmiClearBase, &QAction::triggered, this, run([this] { pmiClearBaseClick(); }));
    connect(pmiRestore, &QAction::triggered, this, run([this] { pmiRestoreClick(); }));
    // Where the tray menu lives outside the program's windows, a dialog that
    // is open does not block it; its commands then wait for the dialog.
    const auto unlessModal = [](auto command) {
        return [command] {
            if (!QApplication::activeModalWidget())
                command();
        };
    };
    connect(pmiAbout, &QAction::triggered, this,
            run(unlessModal([this] { bbtnAboutClick(); })));
    connect(pmiOptionsT, &QAction::triggered, this,
            run(unlessModal([this] { bbtnOptionClick(); })));
    connect(pmiBirthdayT, &QAction::triggered, this,
            run(unlessModal([this] { sbBirthdayClick(); })));
    // Exit from the tray menu runs even while a dialog is open.
    connect(pmiExitT, &QAction::triggered, this, run([this] { bbtnExitClick(); }));
    // A single click on the tray icon restores the window.
    connect(RxTrayIcon, &TRxTrayIcon::click, this, run([this] { RxTrayIconClick(); }));

    // A change of the system clock refreshes the date at once.
    clockWatcher_ = new platform::ClockWatcher(this);
    connect(clockWatcher_, &platform::ClockWatcher::clockSet, this,
            run([this] { RefreshDate(); }));
}

void TfrmKestovar::FormCreate()
{
    // The birthday button's picture: a bitmap of the icon's size with the
    // icon drawn at 0, 0.
    const QPixmap icon = pictures::PresentIcon();
    // Filling with transparent first keeps the icon's transparent parts transparent on the button.
    QPixmap picture(icon.size());
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.drawPixmap(0, 0, icon);
    }
    sbBirthday->setIcon(QIcon(picture));
    // The application-minimise handler: changeEvent passes each minimise on
    // to ApplicationMinimize.
}

// ---------------------------------------------------------------------------
// Colours

void TfrmKestovar::setColor(ColorKey key, const QColor& color)
{
    // colorValues_ keeps the value as it was set, indexed by the key's number, and colorValue
    // returns it without reading the widgets' palettes. setColor and setColorValue differ only in
    // which form they convert from.
    colorValues_[std::size_t(key)] = ValueOfColor(color);
    applyColor(key, color);
}

void TfrmKestovar::setColorValue(ColorKey key, TColor value)
{
    colorValues_[std::size_t(key)] = value;
    applyColor(key, ColorFromValue(value));
}

TColor TfrmKestovar::colorValue(ColorKey key) const
{
    return colorValues_[std::size_t(key)];
}

void TfrmKestovar::applyColor(ColorKey key, const QColor& color)
{
    // Name colours the nine captions and Contents the ten value labels. The birthday panel is in
    // neither group, so its black-or-silver mark is not touched.
    switch (key) {
    case ColorKey::Name:
        for (QLabel* l : {lbl_FIO, lbl_Phones, lbl_Adress, lbl_Birthday, lbl_Job, lbl_Email,
                          lbl_URL, lbl_Pager, lbl_Nik})
            SetRole(l, QPalette::WindowText, color);
        break;
    case ColorKey::Contents:
        for (QLabel* l : {lblFIO, lblPhone1, lblPhone2, lblPhone3, lblAdress, lblJob, lblEmail,
                          lblURL, lblPager, lblNik})
            SetRole(l, QPalette::WindowText, color);
        break;
    case ColorKey::PanelBG: pnlInfo->setColor(color); break;
    case ColorKey::Info: SetRole(lblInfo, QPalette::WindowText, color); break;
    case ColorKey::Date: SetRole(lblDate, QPalette::WindowText, color); break;
    case ColorKey::ListBG: SetRole(lbKestovar, QPalette::Base, color); break;
    case ColorKey::ListText: SetRole(lbKestovar, QPalette::Text, color); break;
    case ColorKey::FindBG: SetRole(edtFind, QPalette::Base, color); break;
    case ColorKey::FindText: SetRole(edtFind, QPalette::Text, color); break;
    case ColorKey::BackGround: SetRole(this, QPalette::Window, color); break;
    }
}

// Reads the colour back from the widgets; for a group, its first member stands for all of them.
QColor TfrmKestovar::color(ColorKey key) const
{
    switch (key) {
    case ColorKey::Name: return lbl_FIO->palette().color(QPalette::WindowText);
    case ColorKey::Contents: return lblFIO->palette().color(QPalette::WindowText);
    case ColorKey::PanelBG: return pnlInfo->color();
    case ColorKey::Info: return lblInfo->palette().color(QPalette::WindowText);
    case ColorKey::Date: return lblDate->palette().color(QPalette::WindowText);
    case ColorKey::ListBG: return lbKestovar->palette().color(QPalette::Base);
    case ColorKey::ListText: return lbKestovar->palette().color(QPalette::Text);
    case ColorKey::FindBG: return edtFind->palette().color(QPalette::Base);
    case ColorKey::FindText: return edtFind->palette().color(QPalette::Text);
    case ColorKey::BackGround: return palette().color(QPalette::Window);
    }
    // Reached only for a key outside the enum's named values.
    return {};
}

// ---------------------------------------------------------------------------
// Load and selection

bool TfrmKestovar::event(QEvent* event)
{
    // Every activation calls firstLoad, which loads only the first time.
    if (event->type() == QEvent::WindowActivate)
        firstLoad();
    return QWidget::event(event);
}

void TfrmKestovar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The place is chosen once, at the first show, when the frame's size is known.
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
        // The zero timer runs the load after the show has finished. loadQueued_ keeps a second
        // showing from queueing another load.
        QTimer::singleShot(0, this, [this] { firstLoad(); });
    }
}

void TfrmKestovar::firstLoad()
{
    if (loaded_)
        return;
    // Set before FormActivate runs, so a load that fails is not tried again at the next
    // activation.
    loaded_ = true;
    RunCommand(this, [this] { FormActivate(); });
}

void TfrmKestovar::placeAtFirstShow()
{
    // The frame size includes the title bar and borders, which is what must fit on the screen.
    const QSize size = frameGeometry().size();
    if (storedPos_) {
        const QRect place(*storedPos_, size);
        for (const QRect& screen : screens_()) {
            // The stored place is used only if the whole frame lies on one screen. A frame at x
            // 1900 on a 1920-wide screen, 607 wide, does not fit there and is centred instead.
            if (screen.contains(place)) {
                move(*storedPos_);
                return;
            }
        }
    }
    move(CenteredOnDesktop(desktopRect(), size));
}

void TfrmKestovar::setScreens(std::function<QList<QRect>()> screens)
{
    screens_ = std::move(screens);
}

QRect TfrmKestovar::desktopRect() const
{
    QRect desk;
    // Uniting starts from a null rectangle, which adds nothing. Two 1920×1080 screens side by side
    // give 0,0 3840×1080, including any gap between screens of different sizes.
    for (const QRect& screen : screens_())
        desk = desk.united(screen);
    return desk;
}

void TfrmKestovar::setStoredPosition(const QPoint& pos)
{
    // Read only at the first show, so it has an effect only when set before that.
    storedPos_ = pos;
}

void TfrmKestovar::placeOver(QWidget& dialog) const
{
    // Both frame geometries are used, so borders and title bars are counted on both sides.
    dialog.move(CenteredOver(frameGeometry(), dialog.frameGeometry().size()));
}

void TfrmKestovar::FormActivate()
{
    // The list shows whatever was read, also when a record fails to read.
    struct ResetGuard {
        TNamesModel* model;
        // The destructor ends the reset even when RefreshDate or load throws, so the model never
        // stays inside a reset.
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
        // The report tells what the load had to repair, and Book::Notice turns it into a message
        // or nothing.
        report = book_.load();
    }
    // No width means no limit for an edit box.
    const int lenFIO = book_.header().LenFIO;
    // 32767 is QLineEdit's own default maximum.
    edtFind->setMaxLength(lenFIO > 0 ? lenFIO : 32767);
    // A repair is told once, with the list already showing the book.
    if (const auto notice = Book::Notice(report))
        throw KestovarError(*notice);
}

int TfrmKestovar::selectedPosition() const
{
    // With single selection, the first selected index is the only one; nothing selected gives -1.
    const QModelIndexList selected = lbKestovar->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TfrmKestovar::lbKestovarClick()
{
    const int pos = selectedPosition();
    if (pos < 0)
        return;
    // RecData is read fresh from the book at the selected row. Delete and Edit are enabled once an
    // entry is shown.
    ListPos = pos;
    book_.readEntry(std::size_t(pos), RecData);
    ShowRecord();
    bbtnDelete->setEnabled(true);
    bbtnEdit->setEnabled(true);
}

void TfrmKestovar::ShowRecord()
{
    // The record's fields are UTF-8.
    auto text = [](const std::string& utf8) { return QString::fromUtf8(utf8); };
    lblFIO->setText(text(RecData.FIO));
    lblPhone1->setText(text(RecData.Phone1));
    lblPhone2->setText(text(RecData.Phone2));
    lblPhone3->setText(text(RecData.Phone3));
    lblAdress->setText(text(RecData.Adress));
    lblJob->setText(text(RecData.Job));
    lblEmail->setText(text(RecData.Email));
    lblURL->setText(text(RecData.URL));
    lblPager->setText(text(RecData.Pager));
    lblNik->setText(text(RecData.Nik));
    pnlBirthday->setCaption(text(BirthdayText(RecData.Birthday)));
    // The copy commands tell a known birthday by this colour.
    pnlBirthday->setColor(RecData.BirthdayKnown ? kSilver : QColor(Qt::black));
}

void TfrmKestovar::selectPosition(int pos)
{
    const QModelIndex index = names_->index(pos);
    selecting_ = true;
    // ClearAndSelect makes the row current and the only selection. The selecting_ bracket hides
    // this selection from the selectionChanged handler.
    lbKestovar->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
    lbKestovar->scrollTo(index);
}

// ---------------------------------------------------------------------------
// Search

void TfrmKestovar::edtFindChange()
{
    // Restarting drops the pending run, so only the last keystroke of a burst starts a search.
    tmKestovar->start();
}

void TfrmKestovar::finishPendingSearch()
{
    // A command acts on the entry the user searched for: a search still
    // waiting for its 400 ms runs now, not later under the command's dialog.
    if (tmKestovar->isActive())
        tmKestovarTimer();
}

void TfrmKestovar::tmKestovarTimer()
{
    // Stopped first, so a direct call from finishPendingSearch leaves no second run pending.
    tmKestovar->stop();
    // Under a dialog the selection must stay what the dialog was opened
    // for; the search waits until it is closed.
    if (QApplication::activeModalWidget()) {
        // Restarting checks again one delay later, until the dialog is gone.
        tmKestovar->start();
        return;
    }
    // A character that cp1251 cannot hold begins no name.
    const std::optional<std::string> bytes = Utf16ToCp1251(View(edtFind->text()));
    if (!bytes)
        return;
    // The prefix is matched on upper-cased cp1251 bytes. A negative answer means no name starts
    // with it, and the selection stays as it was.
    const long pos = book_.findPrefix(UpperCase1251(*bytes));
    if (pos < 0)
        return;
    selectPosition(int(pos));
    // The selection made just above was hidden from the selection handler, so the entry is shown
    // here.
    lbKestovarClick();
}

void TfrmKestovar::lbKestovarMouseUp()
{
    // A release on the list clears the find box, so the next typing starts a new prefix. An empty
    // box is left alone.
    if (!edtFind->text().isEmpty())
        edtFind->setText(QString());
}

bool TfrmKestovar::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the whole application; the window test below keeps only releases from
    // this window's own controls.
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        // A held key repeats its press only; the one release comes at the end.
        if (target && target->window() == this && !key->isAutoRepeat()) {
            bool handled = false;
            // FormKeyUp's answer decides whether the release is consumed. If it throws, handled
            // stays false and the release passes on.
            RunCommand(this, [&] { handled = FormKeyUp(key->key(), key->modifiers()); });
            // Consumed, so that the release does not come back here on its way
            // up to the parents of the control.
            if (handled)
                return true;
        }
    } else if (watched == lbKestovar->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The release is handled and still passed on, so the list view gets it as well.
        RunCommand(this, [this] { lbKestovarMouseUp(); });
    } else if (event->type() == QEvent::ToolTip && !tooltipsOn_ && ownsWindowOf(watched)) {
        // In the tray the program's windows show no tooltips; the tray
        // icon's own tooltip is not theirs and stays.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmKestovar::ownsWindowOf(const QObject* object) const
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    // Walks from the object's window up through the windows of its parents. A dialog whose parent
    // is this window counts as well, so it too shows no tooltips while the window is in the tray.
    for (const QWidget* w = widget ? widget->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w == this)
            return true;
    }
    return false;
}

bool TfrmKestovar::FormKeyUp(int key, Qt::KeyboardModifiers shift)
{
    // Any combination with Alt is left to the controls.
    if (shift & Qt::AltModifier)
        return false;
    switch (key) {
    case Qt::Key_F2: bbtnAddEditClick(bbtnAdd); return true;
    case Qt::Key_F3: bbtnDeleteClick(); return true;
    case Qt::Key_F4: bbtnAddEditClick(bbtnEdit); return true;
    case Qt::Key_F5: sbBirthdayClick(); return true;
    case Qt::Key_F6: spCollingClick(); return true;
    // F7 only moves the focus to the find box; the other keys run the same handlers as the
    // buttons.
    case Qt::Key_F7: edtFind->setFocus(Qt::ShortcutFocusReason); return true;
    case Qt::Key_F9: bbtnOptionClick(); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Date

void TfrmKestovar::setClock(std::function<QDate()> today)
{
    today_ = std::move(today);
}

void TfrmKestovar::RefreshDate()
{
    // The separator comes from the system's short date format, while the label always keeps the
    // order day, month, year.
    const QString sep = QString::fromStdString(
        DateSeparatorOf(QLocale::system().dateFormat(QLocale::ShortFormat).toStdString()));
    lblDate->setText(DateLabelText(today_(), sep));
}

void TfrmKestovar::lblDateClick()
{
    RefreshDate();
}

// ---------------------------------------------------------------------------
// Commands

void TfrmKestovar::setAddEditDialog(TfrmAddEdit* dialog)
{
    addEdit_ = dialog;
}

TfrmAddEdit& TfrmKestovar::addEditDialog()
{
    // Made on first use and parented to the window, so one dialog is kept across uses.
    // setAddEditDialog can put another in its place.
    if (!addEdit_)
        addEdit_ = new TfrmAddEdit(this);
    return *addEdit_;
}

void TfrmKestovar::setModalRunner(std::function<int(QDialog&)> run)
{
    runModal_ = std::move(run);
}

int TfrmKestovar::runModal(QDialog& dialog)
{
    // A runner that has been set replaces exec.
    return runModal_ ? runModal_(dialog) : dialog.exec();
}

template <class F>
void TfrmKestovar::changeBook(F&& change)
{
    // The reset begins before the change, so the view never reads the book halfway through it.
    names_->beginReset();
    try {
        change();
    } catch (const BookFullError&) {
        // Nothing was written: the list is as it was.
        names_->endReset();
        // The reset cleared the view's selection. While ListPos still names a row, that row is
        // selected again.
        if (ListPos >= 0 && std::size_t(ListPos) < book_.size())
            selectPosition(ListPos);
        // Rethrown so that the caller or RunCommand reports it.
        throw;
    } catch (...) {
        names_->endReset();
        // For any other error the shown entry is dropped as well.
        afterFailedChange();
        throw;
    }
    names_->endReset();
}

void TfrmKestovar::afterFailedChange()
{
    // The book has reloaded itself from its files; whatever was selected may
    // stand elsewhere now or be gone.
    ListPos = -1;
    ClearRecord(RecData);
    // ShowRecord with the cleared record empties the panel.
    ShowRecord();
}

void TfrmKestovar::bbtnAddEditClick(QObject* sender)
{
    // Tag 0 adds and 1 edits; a null sender counts as add.
    const int tag = sender ? sender->property("tag").toInt() : 0;
    // The request goes out first, even when the command then does nothing.
    emit commandRequested(tag == 0 ? Command::Add : Command::Edit);
    // A waiting search may change ListPos, so it runs before ListPos is read.
    finishPendingSearch();
    const bool adding = tag == 0;
    // Editing needs tag exactly 1 and a selected entry.
    if (!adding && (tag != 1 || ListPos == -1))
        return;

    // The position being edited, taken before the dialog runs.
    const int editPos = ListPos;
    TfrmAddEdit& dialog = addEditDialog();
    dialog.EditMode = std::uint8_t(tag);
    if (!adding) {
        // The boxes show the entry as the book holds it now.
        TRecData entry = RecData;
        // Read into a copy, then assigned back to RecData.
        book_.readEntry(std::size_t(ListPos), entry);
        RecData = entry;
    }
    dialog.FormActivate(book_.header(), today_(), RecData);
    if (runModal(dialog) != QDialog::Accepted)
        return;

    // rec starts as a copy of RecData, and ReadBoxes writes the boxes into it.
    TRecData rec = RecData;
    dialog.ReadBoxes(rec);
    std::size_t pos = 0;
    try {
        changeBook([&] {
            // Both add and edit return where the entry stands in the book's order afterwards, and
            // the selection follows it there.
            pos = adding ? book_.add(rec) : book_.edit(std::size_t(editPos), rec);
        });
    } catch (const BookFullError&) {
        MessageDlg(this, QStringLiteral("Книга заполнена: в ней уже 65535 записей."),
                   BoxKind::Warning, BoxButton::Ok);
        // ListPos and RecData stay as they were, and changeBook has already selected the row
        // again.
        return;
    }
    RecData = rec;
    ListPos = int(pos);
    selectPosition(ListPos);
    ShowRecord();
    bbtnDelete->setEnabled(true);
    bbtnEdit->setEnabled(true);
}

void TfrmKestovar::bbtnDeleteClick()
{
    emit commandRequested(Command::Delete);
    finishPendingSearch();
    // Nothing to delete: either the book is empty or no entry is selected.
    if (book_.size() == 0 || ListPos == -1)
        return;
    // The question is asked only when the DeleteCheck option is on; any answer but Yes cancels.
    if (Options.DeleteCheck &&
        MessageDlg(this, QStringLiteral("Вы действительно хотите удалить эту запись"),
                   BoxKind::Question, BoxButton::Yes | BoxButton::No) != BoxButton::Yes)
        return;
    DeleteRecord();
}

void TfrmKestovar::DeleteRecord()
{
    changeBook([&] { book_.remove(std::size_t(ListPos)); });
    // The name that moved up into the place is selected, or the one before
    // when the last name of the list went.
    const int count = int(book_.size());
    // With 5 names, deleting position 4 leaves 4 names and ListPos becomes 3. Deleting the only
    // name gives a count of 0 and ListPos -1.
    if (ListPos >= count)
        ListPos = count - 1;
    if (count > 0) {
        selectPosition(ListPos);
        TRecData entry = RecData;
        // The panel then shows the entry that now stands at ListPos, read from the book.
        book_.readEntry(std::size_t(ListPos), entry);
        RecData = entry;
    } else {
        // The birthday stays: the panel keeps its date and colour.
        ClearRecord(RecData);
    }
    ShowRecord();
    if (count > 0) {
        bbtnDelete->setEnabled(true);
        bbtnEdit->setEnabled(true);
    }
}

void TfrmKestovar::sbBirthdayClick()
{
    emit commandRequested(Command::Birthdays);
    const QDate now = today_();
    // The book's own Date, made from the current QDate.
    const Date today{now.year(), now.month(), now.day()};
    std::vector<TBDayItem> list;
    // Nothing within the interval, or no book: no message either.
    if (!FindBirthdays(book_.folder(), today, Options.Day, list))
        return;
    // Made for this showing, gone once it is closed.
    TfrmBirthDay frmBirthDay(book_.folder(), std::move(list), today, this);
    // A modal run on a dialog that lives on the stack.
    frmBirthDay.exec();
}

void TfrmKestovar::spCollingClick()
{
    // The window does nothing more itself; whatever is connected to commandRequested carries out
    // the command.
    emit commandRequested(Command::Dial);
}

void TfrmKestovar::bbtnOptionClick()
{
    emit commandRequested(Command::Options);
}

void TfrmKestovar::setAboutDialog(TfrmAbout* dialog)
{
    about_ = dialog;
}

TfrmAbout& TfrmKestovar::aboutDialog()
{
    // Made on first use and parented to the window; setAboutDialog can put another in its place.
    if (!about_)
        about_ = new TfrmAbout(this);
    return *about_;
}

void TfrmKestovar::bbtnAboutClick()
{
    emit commandRequested(Command::About);
    TfrmAbout& dialog = aboutDialog();
    // Over wherever the window stands now, also hidden in the tray.
    placeOver(dialog);
    runModal(dialog);
}

void TfrmKestovar::bbtnExitClick()
{
    // close calls closeEvent, which takes the icon out of the tray.
    close();
    // Closing a window that is hidden in the tray does not end the program
    // by itself: it was not the last visible window.
    QCoreApplication::quit();
}

void TfrmKestovar::closeEvent(QCloseEvent* event)
{
    // Leaving the tray before the window closes keeps the icon from staying behind.
    RxTrayIcon->setActive(false);
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Clipboard

void TfrmKestovar::CopyInfoToClipboardClick(QObject* sender)
{
    emit commandRequested(Command::CopyField);
    // An empty or missing label copies nothing and leaves the clipboard as it was.
    const auto* label = qobject_cast<const QLabel*>(sender);
    if (!label || label->text().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(label->text());
}

void TfrmKestovar::lblFIOMouseDown(QObject* sender, Qt::MouseButton button)
{
    auto* label = qobject_cast<QLabel*>(sender);
    if (button != Qt::LeftButton || !label)
        return;
    // The colour with red and green inverted: black shows yellow.
    const QColor color = label->palette().color(QPalette::WindowText);
    // The colour is saved for the release to restore, and only for the left button.
    pressColor_ = color;
    SetRole(label, QPalette::WindowText, ColorFromValue(ValueOfColor(color) ^ 0xFFFF));
}

void TfrmKestovar::lblFIOMouseUp(QObject* sender, Qt::MouseButton button)
{
    auto* label = qobject_cast<QLabel*>(sender);
    // Without a saved colour there is nothing to restore. Resetting it makes a second release do
    // nothing.
    if (button != Qt::LeftButton || !label || !pressColor_)
        return;
    SetRole(label, QPalette::WindowText, *pressColor_);
    pressColor_.reset();
}

void TfrmKestovar::pnlBirthdayClick()
{
    emit commandRequested(Command::CopyBirthday);
    // Black: the entry has no birthday. Any other colour copies the text as
    // it stands, empty or not.
    if (ValueOfColor(pnlBirthday->color()) == clBlack)
        return;
    QGuiApplication::clipboard()->setText(pnlBirthday->caption());
}

TPanelTexts TfrmKestovar::panelTexts() const
{
    // toStdString gives UTF-8.
    auto text = [](const QLabel* l) { return l->text().toStdString(); };
    TPanelTexts p;
    p.FIO = text(lblFIO);
    p.Phone1 = text(lblPhone1);
    p.Phone2 = text(lblPhone2);
    p.Phone3 = text(lblPhone3);
    p.Adress = text(lblAdress);
    p.Job = text(lblJob);
    p.Email = text(lblEmail);
    p.URL = text(lblURL);
    p.Pager = text(lblPager);
    p.Nik = text(lblNik);
    p.Birthday = pnlBirthday->caption().toStdString();
    // Only exactly kSilver counts, by comparing colour values.
    p.BirthdaySilver = ValueOfColor(pnlBirthday->color()) == ValueOfColor(kSilver);
    return p;
}

void TfrmKestovar::pmiCopyInfoClipClick()
{
    emit commandRequested(Command::CopyInfo);
    // false gives the plain form; pmiCopyInfoClip2Click passes true for the form with captions.
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(EntryClipboardText(panelTexts(), false)));
}

void TfrmKestovar::pmiCopyInfoClip2Click()
{
    emit commandRequested(Command::CopyInfoWithPrefix);
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(EntryClipboardText(panelTexts(), true)));
}

// ---------------------------------------------------------------------------
// Position

void TfrmKestovar::pmiFormCenterClick()
{
    emit commandRequested(Command::FormCenter);
    // The same centring as at a first show without a usable stored position.
    move(CenteredOnDesktop(desktopRect(), frameGeometry().size()));
}

void TfrmKestovar::pmiMemPosClick()
{
    emit commandRequested(Command::MemPos);
    // The frame's edges, as the settings load gives them back to move().
    WritePosition(book_.folder(), x(), y());
}

void TfrmKestovar::pmiClearBaseClick()
{
    emit commandRequested(Command::ClearBase);
    finishPendingSearch();
    // Only Yes goes on; Cancel or closing the box ends the command.
    if (MessageDlg(this,
                   QStringLiteral("Внимание все данные в базе будут уничтоженны! Продолжить?"),
                   BoxKind::Warning, BoxButton::Yes | BoxButton::Cancel) != BoxButton::Yes)
        return;
    changeBook([&] { book_.clear(); });
    // After clearing nothing is selected, and the panel is emptied.
    ListPos = -1;
    ClearRecord(RecData);
    ShowRecord();
}

// ---------------------------------------------------------------------------
// Minimise, tray and restore

TfrmKestovar::ShowState TfrmKestovar::showState() const
{
    // The tray comes first: while the icon is active the window is hidden, whatever its minimised
    // flag says.
    if (RxTrayIcon->active())
        return ShowState::InTray;
    return isMinimized() ? ShowState::Minimized : ShowState::Normal;
}

void TfrmKestovar::setTrayAvailable(std::function<bool()> available)
{
    trayAvailable_ = std::move(available);
}

void TfrmKestovar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only a change into the minimised state counts, and minimizeQueued_ keeps a single pending
    // handler.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || minimizeQueued_)
        return;
    // The window system's own minimise comes first and completes; the
    // handler runs after it, from the event loop.
    minimizeQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        minimizeQueued_ = false;
        // Checked again when the handler runs, so a restore, a hide or a tray move in between
        // cancels it.
        if (isMinimized() && isVisible() && !RxTrayIcon->active())
            RunCommand(this, [this] { ApplicationMinimize(); });
    });
}

void TfrmKestovar::ApplicationMinimize()
{
    // The option counts as it is now. Without a tray to hold the icon the
    // window stays minimised on the taskbar.
    if (!Options.Tray || !trayAvailable_())
        return;
    // The window goes into the tray and its tooltips are turned off.
    hide();
    RxTrayIcon->setActive(true);
    tooltipsOn_ = false;
    // A tooltip already on the screen is taken away too.
    QToolTip::hideText();
}

void TfrmKestovar::FormShow()
{
    // A window hidden while minimised would come back minimised, so the flag is cleared and it
    // shows normally.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    tooltipsOn_ = true;
}

void TfrmKestovar::restoreFromTray()
{
    // show runs FormShow, which clears the minimised flag and turns tooltips back on; then the
    // icon leaves the tray.
    show();
    RxTrayIcon->setActive(false);
    raise();
    activateWindow();
}

void TfrmKestovar::pmiRestoreClick()
{
    emit commandRequested(Command::Restore);
    restoreFromTray();
}

void TfrmKestovar::RxTrayIconClick()
{
    restoreFromTray();
}

void TfrmKestovar::WMRestoreApp()
{
    // From the tray this is the same restore. Otherwise the window is un-minimised and brought to
    // the front.
    if (RxTrayIcon->active()) {
        restoreFromTray();
        return;
    }
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}
