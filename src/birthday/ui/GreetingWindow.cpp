#include "birthday/ui/GreetingWindow.h"
#include "ui_GreetingWindow.h"

#include "widgets/Pictures.h"
#include "widgets/Dialogs.h"
#include "widgets/WindowKit.h"
#include "birthday/Greetings.h"
#include "platform/qt/JpegDecoder.h"
#include "base/Dates.h"
#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kestovar {

namespace {

// The greetings' font: "Times New Roman" at 11 points, which is 15 pixels on
// the 96-dpi screen the window's fixed layout is measured for. Where it is
// not installed a metric-compatible serif takes its place, so the lines wrap
// where they would with it.
QFont GreetingFont()
{
    static const QString family = InstalledFamily(QStringLiteral("Times New Roman"),
                                                  {QStringLiteral("Liberation Serif"),
                                                   QStringLiteral("Tinos"),
                                                   QStringLiteral("DejaVu Serif")});
    QFont font(family);
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(15);
    return font;
}

// Writes the lines of a page into a document: the rules and the greetings,
// each a paragraph of its own, in their fonts and colours.
class PageWriter {
public:
    explicit PageWriter(QTextDocument* doc)
        : cursor_(doc)
    {
        paragraph_.setAlignment(Qt::AlignLeft);
        greeting_.setFont(GreetingFont());
        greeting_.setForeground(kNavy);
        rule_.setObjectType(SeparatorRule::kObjectType);
        rule_.setFont(GreetingFont());
        rule_.setForeground(kTeal);
        rule_.setVerticalAlignment(QTextCharFormat::AlignBaseline);
        cursor_.setBlockFormat(paragraph_);
    }

    void rule() { append(QString(QChar::ObjectReplacementCharacter), rule_); }
    void greeting(const QString& sentence) { append(sentence, greeting_); }

private:
    void append(const QString& text, const QTextCharFormat& format)
    {
        if (first_)
            cursor_.setBlockCharFormat(format);
        else
            cursor_.insertBlock(paragraph_, format);
        first_ = false;
        cursor_.insertText(text, format);
    }

    QTextCursor cursor_;
    QTextBlockFormat paragraph_;
    QTextCharFormat greeting_;
    QTextCharFormat rule_;
    bool first_ = true;
};

QString DateSeparator()
{
    return QString::fromStdString(
        DateSeparatorOf(QLocale::system().dateFormat(QLocale::ShortFormat).toStdString()));
}

}  // namespace

// ---------------------------------------------------------------------------
// BannerLabel

void BannerLabel::mousePressEvent(QMouseEvent* event)
{
    emit mouseDown(event->button(), event->position().toPoint());
}

void BannerLabel::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMove(event->position().toPoint());
}

void BannerLabel::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseUp(event->button(), event->position().toPoint());
}

// ---------------------------------------------------------------------------
// FlatButton

FlatButton::FlatButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const bool down = isDown();
    if (isEnabled() && (down || underMouse())) {
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        const QColor topLeft = down ? dark : light;
        const QColor bottomRight = down ? light : dark;
        p.setPen(topLeft);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    // Pressed, the content sinks by a pixel.
    const QRect content = down ? r.translated(1, 1) : r;
    if (!icon().isNull()) {
        const QPixmap glyph = icon().pixmap(iconSize());
        const QSize size = glyph.deviceIndependentSize().toSize();
        p.drawPixmap(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size, content), glyph);
    }
    if (!text().isEmpty()) {
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

// ---------------------------------------------------------------------------
// SeparatorRule

QSizeF SeparatorRule::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const QFont font = format.toCharFormat().font();
    const QFontMetricsF fm(font);
    const qreal em = font.pixelSize() > 0 ? font.pixelSize() : fm.height();
    // As high as a line of text in the same font, so that the rule lines keep
    // the spacing of the greetings.
    return {kWidthInEms * em, fm.ascent() + fm.descent()};
}

void SeparatorRule::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                               const QTextFormat& format)
{
    const QTextCharFormat f = format.toCharFormat();
    const QFontMetricsF fm(f.font());
    // At the height of a minus sign: where the font strikes text out.
    const qreal y = std::floor(rect.top() + fm.ascent() - fm.strikeOutPos()) + 0.5;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(f.foreground().color());
    pen.setWidth(1);
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    painter->restore();
}

}  // namespace kestovar

using namespace kestovar;

// ---------------------------------------------------------------------------
// The window

GreetingWindow::GreetingWindow(std::string programFolder, std::vector<DueBirthday> list,
                               const Date& today, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::GreetingWindow>()),
      BDayList(std::move(list)),
      BDayCount(static_cast<int>(BDayList.size())),
      programFolder_(std::move(programFolder)),
      today_(today)
{
    ui_->setupUi(this);
    pictures::ApplyPictures(*this);
    // Over the main window a dialog; alone, a window of its own in the task bar.
    setWindowFlags((parent ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint);
    // The fonts are given in pixels, which a layout file cannot say.
    setFont(WindowFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSilver);
    setPalette(pal);

    createControls();

    // In the centre of the desktop.
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desktop = screen->geometry();
        move(desktop.left() + (desktop.width() - width()) / 2,
             desktop.top() + (desktop.height() - height()) / 2);
    }
}

GreetingWindow::~GreetingWindow() = default;

void GreetingWindow::createControls()
{
    const QImage banner = platform::LoadJpeg(QStringLiteral(":/pictures/banner.jpg"));
    if (!banner.isNull()) {
        ui_->ImageBD->setPixmap(QPixmap::fromImage(banner));
        ui_->ImageBD->resize(banner.size());
    }
    QFont bold = WindowFont(16);
    bold.setBold(true);
    ui_->SpeedButton1->setFont(bold);

    // Transparent over the picture, in the window's font and the system's
    // window-text colour.
    QPalette labelPalette = ui_->lblPages->palette();
    labelPalette.setColor(QPalette::WindowText,
                          QGuiApplication::palette().color(QPalette::WindowText));
    ui_->lblPages->setPalette(labelPalette);

    // The greetings only show: no focus, no caret, no selection, no menu and
    // no wheel. The box stays enabled so that screen readers read its text
    // (they pass over a disabled control).
    ui_->RichEditBDay->setContextMenuPolicy(Qt::NoContextMenu);
    ui_->RichEditBDay->viewport()->installEventFilter(this);
    ui_->RichEditBDay->viewport()->setCursor(Qt::ArrowCursor);
    for (FlatButton* b : {ui_->SpeedButtonHDP, ui_->SpeedButtonHDN})
        b->setAccessibleName(b->toolTip());
    QPalette white = ui_->RichEditBDay->palette();
    white.setColor(QPalette::Base, Qt::white);  // in every colour group, disabled too
    ui_->RichEditBDay->setPalette(white);
    ui_->RichEditBDay->document()->setDocumentMargin(2);
    ui_->RichEditBDay->document()->setDefaultFont(GreetingFont());
    rule_ = new SeparatorRule(this);

    auto run = [this](auto&& f) { return [this, f] { RunCommand(this, f); }; };
    connect(
        ui_->SpeedButton1, &QAbstractButton::clicked, this, run([this] { ButtonCloseClick(); }));
    connect(ui_->SpeedButtonHDP, &QAbstractButton::clicked, this, run([this] {
                SpeedButtonHDPClick();
            }));
    connect(ui_->SpeedButtonHDN, &QAbstractButton::clicked, this, run([this] {
                SpeedButtonHDNClick();
            }));
    connect(ui_->ImageBD, &BannerLabel::mouseDown, this, [this](Qt::MouseButton b, QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseDown(b, pos.x(), pos.y()); });
    });
    connect(ui_->ImageBD, &BannerLabel::mouseMove, this, [this](QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseMove(pos.x(), pos.y()); });
    });
    connect(ui_->ImageBD, &BannerLabel::mouseUp, this, [this](Qt::MouseButton b, QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseUp(b, pos.x(), pos.y()); });
    });
}

void GreetingWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Activation comes once the window is on the screen, so that an error box
    // of the first page stands over it.
    if (!event->spontaneous()) {
        QMetaObject::invokeMethod(
            this, [this] { RunCommand(this, [this] { FormActivate(); }); }, Qt::QueuedConnection);
    }
}

bool GreetingWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The box cannot scroll: the page is what it shows.
    if (watched == ui_->RichEditBDay->viewport() && event->type() == QEvent::Wheel)
        return true;
    return QDialog::eventFilter(watched, event);
}

void GreetingWindow::keyPressEvent(QKeyEvent* event)
{
    // The window has no cancel: Esc does not close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GreetingWindow::ShowBDayList(int FromIndex, int ToIndex)
{
    QTextDocument* doc = ui_->RichEditBDay->document();
    doc->clear();
    // The layout may be new after the clear; the rule's drawing goes with it.
    doc->documentLayout()->registerHandler(SeparatorRule::kObjectType, rule_);

    RecordReader records(programFolder_);
    PageWriter page(doc);
    const std::string dateSeparator = DateSeparator().toStdString();

    // The list may have been emptied since the count was taken; never read
    // past its end.
    const int last = std::min<int>(ToIndex, static_cast<int>(BDayList.size()));
    for (int i = FromIndex + 1; i <= last; ++i) {
        const DueBirthday& item = BDayList[static_cast<std::size_t>(i - 1)];
        records.read(item.RecNo, RecData);
        page.rule();
        page.greeting(QString::fromStdString(
            GreetingForEntry(today_, item.Days, RecData.FIO, RecData.Birthday, dateSeparator)));
    }
    page.rule();
}

void GreetingWindow::layOutPages()
{
    QTextEdit* box = ui_->RichEditBDay;
    // The box has no scroll bars: its contents are what shows.
    const QSize room = box->contentsRect().size();
    QTextDocument scratch;
    scratch.setDocumentMargin(box->document()->documentMargin());
    scratch.setDefaultFont(box->document()->defaultFont());
    scratch.setTextWidth(room.width());
    const qreal margins = 2 * scratch.documentMargin();
    // The height of what one writer puts into the empty document.
    auto height = [&](auto&& write) {
        scratch.clear();
        scratch.documentLayout()->registerHandler(SeparatorRule::kObjectType, rule_);
        PageWriter writer(&scratch);
        write(writer);
        return scratch.size().height() - margins;
    };
    const qreal ruleHeight = height([](PageWriter& w) { w.rule(); });

    // Every sentence as it will read. A record that cannot be read counts as
    // one line; the page that shows it reports the error.
    std::unique_ptr<RecordReader> records;
    try {
        records = std::make_unique<RecordReader>(programFolder_);
    } catch (const std::exception&) {
    }
    const std::string dateSeparator = DateSeparator().toStdString();
    Entry rec;

    pageEnds_.clear();
    qreal used = margins + ruleHeight;  // the rule below the last greeting
    int onPage = 0;
    for (int i = 1; i <= BDayCount; ++i) {
        QString sentence;
        if (records && i <= static_cast<int>(BDayList.size())) {
            const DueBirthday& item = BDayList[static_cast<std::size_t>(i - 1)];
            try {
                records->read(item.RecNo, rec);
                sentence = QString::fromStdString(
                    GreetingForEntry(today_, item.Days, rec.FIO, rec.Birthday, dateSeparator));
            } catch (const std::exception&) {
            }
        }
        const qreal entry = height([&](PageWriter& w) {
            w.rule();
            w.greeting(sentence);
        });
        // A page holds at least one entry, however tall.
        if (onPage > 0 && (onPage == kPageSize || used + entry > room.height())) {
            pageEnds_.push_back(i - 1);
            used = margins + ruleHeight;
            onPage = 0;
        }
        used += entry;
        ++onPage;
    }
    pageEnds_.push_back(BDayCount);
}

void GreetingWindow::showPage(int page)
{
    page_ = page;
    const int from = page > 0 ? pageEnds_[static_cast<std::size_t>(page - 1)] : 0;
    ShowBDayList(from, pageEnds_[static_cast<std::size_t>(page)]);
    setPageLabel(page + 1);
}

void GreetingWindow::setPageLabel(int page)
{
    ui_->lblPages->setText(QStringLiteral("%1 из %2").arg(page).arg(pageCount()));
    ui_->lblPages->adjustSize();
}

void GreetingWindow::FormActivate()
{
    layOutPages();
    showPage(0);
}

void GreetingWindow::SpeedButtonHDNClick()
{
    if (page_ + 1 >= pageCount())
        return;  // the last page is shown
    showPage(page_ + 1);
}

void GreetingWindow::SpeedButtonHDPClick()
{
    if (page_ == 0)
        return;  // the first page is shown
    showPage(page_ - 1);
}

void GreetingWindow::ButtonCloseClick()
{
    BDayList.clear();
    close();
}

void GreetingWindow::ImageBDMouseDown(Qt::MouseButton, int X, int Y)
{
    dragging_ = true;
    press_ = QPoint(X, Y);
}

void GreetingWindow::ImageBDMouseMove(int X, int Y)
{
    if (dragging_)
        move(x() + X - press_.x(), y() + Y - press_.y());
}

void GreetingWindow::ImageBDMouseUp(Qt::MouseButton, int, int)
{
    dragging_ = false;
}
