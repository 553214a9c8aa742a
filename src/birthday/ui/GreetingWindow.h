#pragma once
// The greeting window: a frameless window with the birthday banner, the
// greetings of the scan's list up to nine to a page (as many as fit whole),
// two paging arrows and a wide close button across the banner. It is dragged
// by its banner.

#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPoint>
#include <QTextObjectInterface>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class GreetingWindow;
}

namespace kestovar {

// The banner picture; it passes the mouse on to the window, which drags
// itself by it. Positions are in picture coordinates.
class BannerLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void mouseDown(Qt::MouseButton button, QPoint pos);
    void mouseMove(QPoint pos);
    void mouseUp(Qt::MouseButton button, QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A flat button: its caption or glyph over whatever lies beneath it, a thin
// raised edge while the pointer is over it and a sunken one while pressed.
// It never takes the focus.
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FlatButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The teal rule between two greetings: an inline object one line high and
// 41 ems of its font wide, with a thin line at the height of a minus sign.
// No installed font is sure to have a glyph that joins into one continuous
// rule, so it is drawn.
class SeparatorRule : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;
    // The rule is as wide as this many characters of 1 em.
    static constexpr int kWidthInEms = 41;

    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;
};

}  // namespace kestovar

class GreetingWindow : public QDialog {
    Q_OBJECT
public:
    // Entries on one page at most; fewer when their greetings wrap so that
    // not all of them would fit whole in the text box, which cannot scroll.
    static constexpr int kPageSize = 9;

    // list: the scan's entries in its order (at least one); today: the date
    // the sentences count from. The window reads the records from
    // programFolder + "/Book.dat".
    GreetingWindow(std::string programFolder, std::vector<kestovar::DueBirthday> list,
                   const kestovar::Date& today, QWidget* parent = nullptr);
    ~GreetingWindow() override;

    // The list; entry i (1 to dueCount()) is dueList()[i - 1]. The close
    // button empties it; the count keeps its value.
    const std::vector<kestovar::DueBirthday>& dueList() const { return BDayList; }
    int dueCount() const { return BDayCount; }
    // The record read last.
    const kestovar::Entry& lastRecord() const { return RecData; }

    // Replaces the text with the greetings of entries FromIndex + 1 to
    // ToIndex, each between two separator rules. Reads each record from
    // Book.dat; an error ends the page where it happened and is raised.
    void ShowBDayList(int FromIndex, int ToIndex);

    // Handlers. Those that can fail raise their error; the window's signal
    // connections run them through the general error handler.
    void FormActivate();
    void SpeedButtonHDNClick();
    void SpeedButtonHDPClick();
    void ButtonCloseClick();
    void ImageBDMouseDown(Qt::MouseButton button, int X, int Y);
    void ImageBDMouseMove(int X, int Y);
    void ImageBDMouseUp(Qt::MouseButton button, int X, int Y);

    // The pages that the last activation laid out.
    int pageCount() const { return static_cast<int>(pageEnds_.size()); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void setPageLabel(int page);
    // Splits the list into pages: up to kPageSize entries each, as many as
    // fit whole in the text box at its size and font.
    void layOutPages();
    // Shows page `page` (0-based) of those laid out.
    void showPage(int page);

    // The controls of the layout, named as in it.
    std::unique_ptr<Ui::GreetingWindow> ui_;
    std::vector<kestovar::DueBirthday> BDayList;
    int BDayCount = 0;
    kestovar::Entry RecData;
    std::string programFolder_;
    kestovar::Date today_;
    kestovar::SeparatorRule* rule_ = nullptr;
    // The last entry (1-based) of each page, and the page shown (0-based).
    std::vector<int> pageEnds_;
    int page_ = 0;
    bool dragging_ = false;
    QPoint press_;
};
