#pragma once
// The About dialog: the program's name, version and makers, its picture, and
// the makers' e-mail address and home page as links.

#include <QDialog>
#include <QString>

#include <memory>

class QKeyEvent;

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // The compiled-in picture.
    static constexpr const char* kPicture = ":/pictures/about.jpg";
    // Shows the JPEG picture of the file or resource; the control takes the
    // picture's size. One that cannot be read or decoded leaves the place
    // empty, and the dialog works as before.
    void loadPicture(const QString& path);

    // Open "mailto:" and "http://" before the labels' texts with the
    // desktop's handler.
    void lblEMAILClick();
    void lbl_HomeClick();

protected:
    // Esc presses "Ok": the dialog closes with the OK result.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The controls of the layout, named as in it.
    std::unique_ptr<Ui::AboutDialog> ui_;
};
