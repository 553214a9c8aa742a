#include "widgets/Pictures.h"

#include "widgets/WindowKit.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <initializer_list>

namespace kestovar::pictures {

namespace {

// The pictures use the sixteen colours of the classic palette and nothing else.

// A transparent canvas and a painter without smoothing: every pixel is one of
// the palette's colours. Coordinates below are inclusive pixel corners.
class Canvas {
public:
    explicit Canvas(int size) : image_(size, size, QImage::Format_ARGB32_Premultiplied)
    {
        image_.fill(Qt::transparent);
        p_.begin(&image_);
        p_.setRenderHint(QPainter::Antialiasing, false);
    }

    void fill(int x1, int y1, int x2, int y2, const QColor& c)
    {
        p_.fillRect(QRect(QPoint(x1, y1), QPoint(x2, y2)), c);
    }
    void frame(int x1, int y1, int x2, int y2, const QColor& c)
    {
        p_.setPen(c);
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
    }
    void box(int x1, int y1, int x2, int y2, const QColor& inside, const QColor& edge)
    {
        fill(x1, y1, x2, y2, inside);
        frame(x1, y1, x2, y2, edge);
    }
    void line(int x1, int y1, int x2, int y2, const QColor& c, int width = 1)
    {
        QPen pen(c);
        pen.setWidth(width);
        pen.setCapStyle(Qt::SquareCap);
        p_.setPen(pen);
        p_.drawLine(x1, y1, x2, y2);
    }
    void ellipse(int x1, int y1, int x2, int y2, const QColor& inside, const QColor& edge)
    {
        p_.setPen(edge);
        p_.setBrush(inside);
        p_.drawEllipse(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
    }
    void polygon(std::initializer_list<QPoint> points, const QColor& inside, const QColor& edge)
    {
        p_.setPen(edge);
        p_.setBrush(inside);
        p_.drawPolygon(QPolygon(QList<QPoint>(points)));
    }
    void dot(int x, int y, const QColor& c)
    {
        image_.setPixelColor(x, y, c);
    }

    QPixmap pixmap()
    {
        p_.end();
        return QPixmap::fromImage(image_);
    }

private:
    QImage image_;
    QPainter p_;
};

} // namespace

QPixmap PresentIcon()
{
    Canvas c(32);
    // The bow: two loops and the knot.
    c.ellipse(6, 2, 15, 11, kYellow, kOlive);
    c.ellipse(16, 2, 25, 11, kYellow, kOlive);
    c.ellipse(9, 5, 13, 9, kRed, kOlive);
    c.ellipse(18, 5, 22, 9, kRed, kOlive);
    c.box(14, 7, 17, 11, kOlive, kOlive);
    // The box and its lid.
    c.box(5, 16, 26, 29, kRed, kMaroon);
    c.fill(6, 17, 6, 28, kWhite);
    c.box(3, 11, 28, 16, kRed, kMaroon);
    c.line(4, 12, 27, 12, kWhite);
    // The ribbon, round the box and over the lid.
    c.box(14, 11, 17, 29, kYellow, kOlive);
    c.box(5, 20, 26, 23, kYellow, kOlive);
    c.fill(15, 21, 16, 22, kYellow);
    // The shadow under it.
    c.line(6, 30, 27, 30, kGray);
    c.line(27, 17, 27, 30, kGray);
    return c.pixmap();
}

QPixmap MainIcon32()
{
    Canvas c(32);
    // The pages, showing behind the cover at the right and the bottom.
    c.box(8, 4, 29, 30, kWhite, kBlack);
    c.line(26, 6, 26, 27, kSilver);
    c.line(9, 27, 26, 27, kSilver);
    // The cover.
    c.box(4, 2, 25, 28, kNavy, kBlack);
    c.line(5, 3, 5, 26, kBlue);
    // The label on the cover with two lines of writing.
    c.box(10, 7, 22, 15, kWhite, kBlack);
    c.line(12, 10, 20, 10, kNavy);
    c.line(12, 12, 17, 12, kNavy);
    // The letter tabs on the edge of the pages.
    c.box(26, 6, 29, 9, kRed, kBlack);
    c.box(26, 11, 29, 14, kYellow, kBlack);
    c.box(26, 16, 29, 19, kLime, kBlack);
    c.box(26, 21, 29, 24, kAqua, kBlack);
    // The rings of the binding.
    for (int y : {5, 11, 17, 23})
        c.box(2, y, 7, y + 2, kSilver, kBlack);
    return c.pixmap();
}

QPixmap MainIcon16()
{
    Canvas c(16);
    c.box(4, 2, 15, 15, kWhite, kBlack);
    c.box(2, 1, 13, 14, kNavy, kBlack);
    c.box(5, 4, 11, 7, kWhite, kBlack);
    c.box(13, 3, 15, 5, kRed, kBlack);
    c.box(13, 7, 15, 9, kYellow, kBlack);
    c.box(13, 11, 15, 13, kLime, kBlack);
    for (int y : {3, 7, 11})
        c.fill(1, y, 3, y, kSilver);
    return c.pixmap();
}

QIcon MainIcon()
{
    QIcon icon;
    icon.addPixmap(MainIcon32());
    icon.addPixmap(MainIcon16());
    return icon;
}

QPixmap Telephone()
{
    Canvas c(32);
    // The base.
    c.polygon({QPoint(3, 28), QPoint(8, 14), QPoint(23, 14), QPoint(28, 28)}, kRed, kMaroon);
    c.line(9, 15, 22, 15, kWhite);
    c.line(4, 29, 28, 29, kGray);
    // The dial with its finger holes.
    c.ellipse(10, 16, 22, 28, kWhite, kBlack);
    for (const QPoint& h : {QPoint(15, 18), QPoint(18, 19), QPoint(19, 22), QPoint(18, 25),
                            QPoint(15, 26), QPoint(12, 25), QPoint(11, 22), QPoint(12, 19)})
        c.dot(h.x(), h.y(), kGray);
    c.box(15, 21, 17, 23, kMaroon, kMaroon);
    // The cradle and the handset lying on it.
    c.box(8, 11, 11, 14, kBlack, kBlack);
    c.box(20, 11, 23, 14, kBlack, kBlack);
    c.box(7, 5, 24, 8, kBlack, kBlack);
    c.ellipse(2, 4, 11, 12, kBlack, kBlack);
    c.ellipse(20, 4, 29, 12, kBlack, kBlack);
    c.line(8, 6, 23, 6, kGray);
    return c.pixmap();
}

QPixmap AddPicture()
{
    Canvas c(16);
    c.polygon({QPoint(6, 1), QPoint(9, 1), QPoint(9, 6), QPoint(14, 6), QPoint(14, 9),
               QPoint(9, 9), QPoint(9, 14), QPoint(6, 14), QPoint(6, 9), QPoint(1, 9),
               QPoint(1, 6), QPoint(6, 6)},
              kLime, kGreen);
    return c.pixmap();
}

QPixmap DeletePicture()
{
    Canvas c(16);
    c.line(3, 3, 12, 12, kRed, 3);
    c.line(12, 3, 3, 12, kRed, 3);
    return c.pixmap();
}

QPixmap EditPicture()
{
    Canvas c(16);
    // A pencil from the lower left to the upper right.
    c.polygon({QPoint(3, 10), QPoint(11, 2), QPoint(13, 4), QPoint(5, 12)}, kYellow, kBlack);
    c.polygon({QPoint(3, 10), QPoint(5, 12), QPoint(1, 14)}, kSilver, kBlack);
    c.polygon({QPoint(11, 2), QPoint(12, 1), QPoint(14, 3), QPoint(13, 4)}, kRed, kBlack);
    c.line(1, 14, 2, 13, kBlack);
    return c.pixmap();
}

QPixmap OptionsPicture()
{
    Canvas c(16);
    // Three sliders.
    for (int y : {3, 8, 13}) {
        c.line(1, y, 14, y, kGray);
        c.line(1, y + 1, 14, y + 1, kWhite);
    }
    c.box(3, 1, 6, 5, kNavy, kBlack);
    c.box(9, 6, 12, 10, kNavy, kBlack);
    c.box(5, 11, 8, 15, kNavy, kBlack);
    return c.pixmap();
}

QPixmap ExitPicture()
{
    Canvas c(16);
    // A door and an arrow leading out of it.
    c.box(1, 1, 9, 15, kMaroon, kBlack);
    c.dot(6, 8, kYellow);
    c.fill(7, 6, 11, 9, kGreen);
    c.polygon({QPoint(11, 3), QPoint(15, 7), QPoint(15, 8), QPoint(11, 12)}, kGreen, kGreen);
    return c.pixmap();
}

QPixmap RestorePicture()
{
    Canvas c(16);
    c.box(1, 2, 15, 14, kWhite, kBlack);
    c.fill(2, 3, 13, 5, kNavy);
    c.fill(11, 4, 12, 4, kWhite);
    return c.pixmap();
}

QPixmap AboutPicture()
{
    Canvas c(16);
    c.ellipse(1, 1, 15, 15, kBlue, kNavy);
    c.fill(7, 3, 8, 4, kWhite);
    c.fill(7, 6, 8, 11, kWhite);
    c.fill(6, 6, 6, 6, kWhite);
    c.fill(6, 11, 9, 11, kWhite);
    return c.pixmap();
}

QPixmap BirthdayPicture()
{
    Canvas c(16);
    c.ellipse(3, 1, 8, 6, kYellow, kOlive);
    c.ellipse(8, 1, 13, 6, kYellow, kOlive);
    c.box(2, 8, 14, 15, kRed, kMaroon);
    c.box(1, 5, 15, 8, kRed, kMaroon);
    c.box(7, 5, 9, 15, kYellow, kOlive);
    return c.pixmap();
}

QPixmap OkPicture()
{
    Canvas c(16);
    c.polygon({QPoint(1, 8), QPoint(3, 6), QPoint(6, 9), QPoint(12, 2), QPoint(14, 4),
               QPoint(6, 13)},
              kLime, kGreen);
    return c.pixmap();
}

QPixmap NoPicture()
{
    Canvas c(16);
    c.ellipse(1, 1, 15, 15, kWhite, kMaroon);
    c.ellipse(2, 2, 14, 14, kRed, kRed);
    c.ellipse(4, 4, 12, 12, kWhite, kWhite);
    c.line(4, 11, 11, 4, kRed, 2);
    return c.pixmap();
}

} // namespace kestovar::pictures

// ---------------------------------------------------------------------------
// The greeting window's paging arrows, 20 x 20.

namespace kestovar::pictures {

QPixmap ArrowLeft()
{
    Canvas c(20);
    c.polygon({{1, 9}, {9, 1}, {9, 6}, {18, 6}, {18, 13}, {9, 13}, {9, 18}, {1, 10}}, kBlue,
              kNavy);
    return c.pixmap();
}

QPixmap ArrowRight()
{
    return QPixmap::fromImage(ArrowLeft().toImage().mirrored(true, false));
}

} // namespace kestovar::pictures
