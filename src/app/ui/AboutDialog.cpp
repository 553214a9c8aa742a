/*
 * Builds the About dialog from its layout, then fills the labels from the product constants, sizes
 * and colours them, and wires the OK button and the two link labels. The picture is loaded last,
 * once the labels already have their sizes. Esc is routed to the OK button, so every way of
 * closing by keyboard ends with the accepted result.
 */
#include "app/ui/AboutDialog.h"
#include "ui_AboutDialog.h"

#include "app/ui/ProductInfo.h"
#include "platform/qt/JpegDecoder.h"
#include "widgets/Pictures.h"
#include "widgets/ClickLabel.h"
#include "widgets/Desktop.h"
#include "widgets/Dialogs.h"
#include "widgets/WindowKit.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

using namespace kestovar;

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::AboutDialog>())
{
    ui_->setupUi(this);
    pictures::ApplyPictures(*this);
    // A dialog border with the close button alone; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The font is given in pixels, which a layout file cannot say.
    setFont(WindowFont(11));

    ui_->lblProductName->setText(QString::fromUtf8(product::kName));
    ui_->lblVersion->setText(QString::fromUtf8(product::kVersionLine));
    ui_->lblCopyright->setText(QString::fromUtf8(product::kCopyright));
    ui_->lblEMail->setText(QString::fromUtf8(product::kEmail));
    ui_->lbl_Home->setText(QString::fromUtf8(product::kHomePage));
    ui_->lblDeveloper->setText(QString::fromUtf8(product::kDeveloper));
    // The labels take the size of their texts.
    for (QLabel* l : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        // The picture label is left out: loadPicture gives it the size of the picture itself.
        if (l != ui_->imgFoto)
            l->adjustSize();
    }
    // Plain texts are black and the two links navy, whatever the desktop's palette says.
    for (QLabel* l : {ui_->lblProductName, ui_->lblVersion, ui_->lblCopyright, ui_->lblE_Mail})
        SetRole(l, QPalette::WindowText, Qt::black);
    for (QLabel* l : {ui_->lblEMail, ui_->lbl_Home})
        SetRole(l, QPalette::WindowText, kNavy);
    SetRole(ui_->bbtnOk, QPalette::ButtonText, Qt::black);

    connect(ui_->bbtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->lblEMail, &ClickLabel::clicked, this, [this] { lblEMAILClick(); });
    connect(ui_->lbl_Home, &ClickLabel::clicked, this, [this] { lbl_HomeClick(); });

    loadPicture(QString::fromLatin1(kPicture));
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::loadPicture(const QString& path)
{
    const QImage picture = platform::LoadJpeg(path);
    // A file that is missing or cannot be decoded gives a null image: the label is emptied and
    // keeps the size the layout gave it.
    if (picture.isNull()) {
        ui_->imgFoto->clear();
        return;
    }
    ui_->imgFoto->setPixmap(QPixmap::fromImage(picture));
    ui_->imgFoto->resize(picture.size());
}

void AboutDialog::lblEMAILClick()
{
    // The label's text is the whole address: "mailto:" is put before it to make the link.
    Desktop::current().openUrl(QUrl(QStringLiteral("mailto:") + ui_->lblEMail->text()));
}

void AboutDialog::lbl_HomeClick()
{
    Desktop::current().openUrl(QUrl(QStringLiteral("http://") + ui_->lbl_Home->text()));
}

void AboutDialog::keyPressEvent(QKeyEvent* event)
{
    // A plain QDialog rejects on Esc; clicking OK instead makes Esc close the dialog through
    // accept.
    if (event->matches(QKeySequence::Cancel)) {
        ui_->bbtnOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
