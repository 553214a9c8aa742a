#pragma once
// The dial dialog: the telephones of the entry shown in the main window, a
// box for the number, and a voice call to it through the line layer, with
// the call's progress in the status bar. The dialog only dials: once the call
// is connected it hangs up its own side. A call that ends before it
// connected is dialled again until the dialog closes.

#include "platform/qt/Line.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;

namespace Ui {
class DialDialog;
}

class DialDialog : public QDialog {
    Q_OBJECT
public:
    // Registers with the line layer and opens a line. The owner is the main
    // window, whose labels lblPhone1 to lblPhone3 the list shows.
    explicit DialDialog(QWidget* owner);
    // Closes the line, which ends a call still in progress, and the
    // registration.
    ~DialDialog() override;

    void FormActivate();
    void lbPhonesClick();
    void lblPhoneClick();
    void btnRingClick();
    // Whether the number box may be dialled; warns when not.
    bool CheckPhone();

    // The text of the status bar's panel.
    QString status() const;
    void setStatus(const QString& text);

    // The handles of the registration, the line and the call; 0 when none.
    kestovar::line::HLINEAPP appHandle() const { return hLineApp; }
    kestovar::line::HLINE lineHandle() const { return hLine; }
    kestovar::line::HCALL callHandle() const { return hCall; }

    // Follows the call through the notifications of the line layer; the
    // instance is the dialog that opened the line.
    static void LineCallback(kestovar::line::DWORD hDevice, kestovar::line::DWORD dwMessage,
                             kestovar::line::DWORD_PTR dwCallbackInstance,
                             kestovar::line::DWORD_PTR dwParam1, kestovar::line::DWORD_PTR dwParam2,
                             kestovar::line::DWORD_PTR dwParam3);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // The number box takes at most 15 typed characters, but keeps a longer
    // number that the list put there.
    void setNumber(const QString& number);

    std::unique_ptr<Ui::DialDialog> ui_;
    kestovar::line::HLINEAPP hLineApp = 0;
    kestovar::line::HLINE hLine = 0;
    kestovar::line::HCALL hCall = 0;
    kestovar::line::LINECALLPARAMS CallParams{};
    // The controls of the layout, named as in it.
    QLabel* lblPhone;
    QLineEdit* edtPhone;
    QListWidget* lbPhones;
    QPushButton* btnRing;
    QPushButton* BitBtnOk;
    QStatusBar* StatusBar;
    QLabel* panel_;
    bool filling_ = false;
    bool phonePressed_ = false;
    // The connected call was handed over to another program (the desktop's
    // handler of "tel:" addresses) and goes idle once dropped.
    bool handedOver_ = false;
};
