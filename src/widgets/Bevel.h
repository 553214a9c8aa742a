#pragma once

#include <QWidget>

namespace kestovar {

// A raised line along the lower edge of its rectangle.
class Bevel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestovar
