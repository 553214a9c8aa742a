#pragma once
// The About dialog: the program's name, version and makers, its picture, and
// the makers' e-mail address and home page as links.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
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

    // Opens a link's address with the desktop's handler unless replaced. What
    // comes of it is not looked at: an address that no program handles does
    // nothing.
    void setUrlOpener(std::function<void(const QUrl&)> open);

    // "mailto:" and "http://" before the labels' texts.
    void lblEMAILClick();
    void lbl_HomeClick();

protected:
    // Esc presses "Ok": the dialog closes with the OK result.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The controls of the layout, named as in it.
    std::unique_ptr<Ui::AboutDialog> ui_;
    std::function<void(const QUrl&)> openUrl_;
};
