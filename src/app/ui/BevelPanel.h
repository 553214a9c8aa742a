#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QMouseEvent;
class QPaintEvent;

namespace kestovar {

// A panel with an outer and an inner bevel, a background colour of its own
// and a centred caption; it reports clicks like ClickLabel.
class BevelPanel : public QFrame {
    Q_OBJECT
public:
    enum class Bevel { None, Raised, Lowered };

    explicit BevelPanel(QWidget* parent = nullptr);

    void setBevels(Bevel outer, Bevel inner);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // The caption as the eye sees it: none when it is drawn in the colour of
    // the background.
    QString visibleCaption() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void nameChanged();

    Bevel outer_ = Bevel::Raised;
    Bevel inner_ = Bevel::None;
    QString caption_;
    QColor color_;
    bool leftPressed_ = false;
};

}  // namespace kestovar
