#pragma once
// An up-down spinner bound to an edit box: two small arrow buttons beside the
// box that step a whole number within a range, without wrapping around. The
// box shows the position; typing into it moves the position only while the
// text is a number within the range, so a box emptied or typed out of range
// keeps the last valid position.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kestovar {

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    // The edit box that shows the position; its Up and Down keys step too.
    void setAssociate(QLineEdit* edit);
    QLineEdit* associate() const { return edit_; }

    void setRange(int min, int max);
    int maximum() const { return max_; }

    int position() const { return position_; }
    // Kept within the range; the box then shows it.
    void setPosition(int position);

    // One step up or down, stopping at the ends of the range.
    void stepBy(int steps);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeText(const QString& text);
    void showPosition();

    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QLineEdit* edit_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    bool showing_ = false;  // the spinner writes the box itself
};

}  // namespace kestovar
