#include "birthday/ui/UBirthDay.h"
#include "ui_UBirthDay.h"

#include "widgets/Dialogs.h"
#include "widgets/WindowKit.h"
#include "birthday/Greetings.h"
#include "platform/qt/JpegDecoder.h"
#include "base/Dates.h"
#include "store/UFileWorkKV.h"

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
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("Tinos"),
                                    QStringLiteral("DejaVu Serif")});
        return true;
    }();
    (void)substituted;
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(15);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------
// TImageBD

void TImageBD::mousePressEvent(QMouseEvent* event)
{
    emit mouseDown(event->button(), event->position().toPoint());
}

void TImageBD::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMove(event->position().toPoint());
}

void TImageBD::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseUp(event->button(), event->position().toPoint());
}

// ---------------------------------------------------------------------------
// TSpeedButton

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TSpeedButton::paintEvent(QPaintEvent*)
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
// TSeparatorRule

QSizeF TSeparatorRule::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const QFont font = format.toCharFormat().font();
    const QFontMetricsF fm(font);
    const qreal em = font.pixelSize() > 0 ? font.pixelSize() : fm.height();
    // As high as a line of text in the same font, so that the rule lines keep
    // the spacing of the greetings.
    return {kWidthInEms * em, fm.ascent() + fm.descent()};
}

void TSeparatorRule::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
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

} // namespace kestovar

using namespace kestovar;

// ---------------------------------------------------------------------------
// The window

TfrmBirthDay::TfrmBirthDay(std::string programFolder, std::vector<TBDayItem> list,
                           const Date& today, QWidget* parent)
    : QDialog(parent),
      BDayList(std::move(list)),
      BDayCount(static_cast<int>(BDayList.size())),
      ui_(std::make_unique<Ui::TfrmBirthDay>()),
      programFolder_(std::move(programFolder)),
      today_(today)
{
    ui_->setupUi(this);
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

TfrmBirthDay::~TfrmBirthDay() = default;

void TfrmBirthDay::createControls()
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

    // The greetings only show: the layout disables the box, so there is no
    // caret, no selection and no wheel. It stays white all the same.
    QPalette white = ui_->RichEditBDay->palette();
    white.setColor(QPalette::Base, Qt::white);  // in every colour group, disabled too
    ui_->RichEditBDay->setPalette(white);
    ui_->RichEditBDay->document()->setDocumentMargin(2);
    ui_->RichEditBDay->document()->setDefaultFont(GreetingFont());
    rule_ = new TSeparatorRule(this);

    auto run = [this](auto&& f) {
        return [this, f] { RunCommand(this, f); };
    };
    connect(ui_->SpeedButton1, &QAbstractButton::clicked, this,
            run([this] { ButtonCloseClick(); }));
    connect(ui_->SpeedButtonHDP, &QAbstractButton::clicked, this,
            run([this] { SpeedButtonHDPClick(); }));
    connect(ui_->SpeedButtonHDN, &QAbstractButton::clicked, this,
            run([this] { SpeedButtonHDNClick(); }));
    connect(ui_->ImageBD, &TImageBD::mouseDown, this, [this](Qt::MouseButton b, QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseDown(b, pos.x(), pos.y()); });
    });
    connect(ui_->ImageBD, &TImageBD::mouseMove, this, [this](QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseMove(pos.x(), pos.y()); });
    });
    connect(ui_->ImageBD, &TImageBD::mouseUp, this, [this](Qt::MouseButton b, QPoint pos) {
        RunCommand(this, [&] { ImageBDMouseUp(b, pos.x(), pos.y()); });
    });
}

void TfrmBirthDay::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Activation comes once the window is on the screen, so that an error box
    // of the first page stands over it.
    if (!event->spontaneous()) {
        QMetaObject::invokeMethod(
            this, [this] { RunCommand(this, [this] { FormActivate(); }); },
            Qt::QueuedConnection);
    }
}

void TfrmBirthDay::keyPressEvent(QKeyEvent* event)
{
    // The window has no cancel: Esc does not close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmBirthDay::ShowBDayList(int FromIndex, int ToIndex)
{
    QTextDocument* doc = ui_->RichEditBDay->document();
    doc->clear();
    // The layout may be new after the clear; the rule's drawing goes with it.
    doc->documentLayout()->registerHandler(TSeparatorRule::kObjectType, rule_);

    RecordReader records(programFolder_);

    QTextBlockFormat paragraph;
    paragraph.setAlignment(Qt::AlignLeft);
    QTextCharFormat greeting;
    greeting.setFont(GreetingFont());
    greeting.setForeground(kNavy);
    QTextCharFormat separator;
    separator.setObjectType(TSeparatorRule::kObjectType);
    separator.setFont(GreetingFont());
    separator.setForeground(kTeal);
    separator.setVerticalAlignment(QTextCharFormat::AlignBaseline);

    QTextCursor cursor(doc);
    cursor.setBlockFormat(paragraph);
    bool firstLine = true;
    auto appendLine = [&](const QString& text, const QTextCharFormat& format) {
        if (firstLine)
            cursor.setBlockCharFormat(format);
        else
            cursor.insertBlock(paragraph, format);
        firstLine = false;
        cursor.insertText(text, format);
    };
    const QString rule1(QChar::ObjectReplacementCharacter);

    const std::string dateSeparator =
        DateSeparatorOf(QLocale::system().dateFormat(QLocale::ShortFormat).toStdString());

    // The list may have been emptied since the count was taken; never read
    // past its end.
    const int last = std::min<int>(ToIndex, static_cast<int>(BDayList.size()));
    for (int i = FromIndex + 1; i <= last; ++i) {
        const TBDayItem& item = BDayList[static_cast<std::size_t>(i - 1)];
        records.read(item.RecNo, RecData);
        const std::string sentence =
            GreetingForEntry(today_, item.Days, RecData.FIO, RecData.Birthday, dateSeparator);
        appendLine(rule1, separator);
        appendLine(QString::fromStdString(sentence), greeting);
    }
    appendLine(rule1, separator);
}

void TfrmBirthDay::setPageLabel(int page)
{
    ui_->lblPages->setText(QStringLiteral("%1 из %2").arg(page).arg(pageCount()));
    ui_->lblPages->adjustSize();
}

void TfrmBirthDay::FormActivate()
{
    ShownLast = kPageSize;
    ShowBDayList(0, std::min(BDayCount, kPageSize));
    setPageLabel(1);
}

void TfrmBirthDay::SpeedButtonHDNClick()
{
    if (BDayCount <= ShownLast)
        return;  // the last page is shown
    const int from = ShownLast;
    ShownCount = 0;
    do {
        ++ShownLast;
        ++ShownCount;
    } while (ShownCount != kPageSize && ShownLast != BDayCount);
    ShowBDayList(from, ShownLast);
    setPageLabel((ShownLast - ShownCount) / kPageSize + 1);
}

void TfrmBirthDay::SpeedButtonHDPClick()
{
    if (ShownLast <= kPageSize)
        return;  // the first page is shown
    ShownLast -= ShownCount;
    ShownCount = kPageSize;
    ShowBDayList(ShownLast - kPageSize, ShownLast);
    setPageLabel((ShownLast - ShownCount) / kPageSize + 1);
}

void TfrmBirthDay::ButtonCloseClick()
{
    BDayList.clear();
    close();
}

void TfrmBirthDay::ImageBDMouseDown(Qt::MouseButton, int X, int Y)
{
    dragging_ = true;
    press_ = QPoint(X, Y);
}

void TfrmBirthDay::ImageBDMouseMove(int X, int Y)
{
    if (dragging_)
        move(x() + X - press_.x(), y() + Y - press_.y());
}

void TfrmBirthDay::ImageBDMouseUp(Qt::MouseButton, int, int)
{
    dragging_ = false;
}
