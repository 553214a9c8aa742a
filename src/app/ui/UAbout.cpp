#include "app/ui/UAbout.h"

#include "app/ui/ProductInfo.h"
#include "platform/qt/JpegDecoder.h"
#include "widgets/ClickLabel.h"
#include "widgets/Dialogs.h"
#include "widgets/Pictures.h"
#include "widgets/WindowKit.h"

#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace kestovar;

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent), openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    // A dialog border with the close button alone; the size never changes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(273, 145);
    setFont(WindowFont(11));

    // The frame covers the whole client area and is created first, so every later sibling is
    // stacked above it.
    bvlAbout = new QFrame(this);
    bvlAbout->setObjectName(QStringLiteral("bvlAbout"));
    bvlAbout->setGeometry(0, 0, 273, 145);
    bvlAbout->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bvlAbout->setLineWidth(1);

    imgFoto = new QLabel(this);
    imgFoto->setObjectName(QStringLiteral("imgFoto"));
    // 85×90 is only the starting size: loadPicture resizes the label to the picture when one
    // loads.
    imgFoto->setGeometry(7, 8, 85, 90);

    // Labels without a size take the size of their text.
    auto label = [this](const char* name, int x, int y, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // Link labels are TClickLabels. The text is set before adjustSize so that the label, and with
    // it the clickable area, is exactly as wide as the address.
    auto link = [this](const char* name, int x, int y, const QString& text) {
        auto* l = new TClickLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setText(text);
        l->move(x, y);
        l->adjustSize();
        l->setCursor(Qt::PointingHandCursor);
        SetRole(l, QPalette::WindowText, kNavy);
        return l;
    };
    const QString name = QString::fromUtf8(product::kName);
    lblProductName = label("lblProductName", 97, 8, name);
    lblVersion = label("lblVersion", 97, 24, QString::fromUtf8(product::kVersionLine));
    lblCopyright = label("lblCopyright", 97, 40, QString::fromUtf8(product::kCopyright));
    lblE_Mail = label("lblE_Mail", 97, 56, QStringLiteral("E-Mail:"));
    // Each link sits on the same row as its caption label ("E-Mail:" at y 56, "URL:" at y 72),
    // starting just right of it.
    lblEMail = link("lblEMail", 133, 56, QString::fromUtf8(product::kEmail));
    lbl_HP = label("lbl_HP", 97, 72, QStringLiteral("URL:"));
    lbl_Home = link("lbl_Home", 132, 72, QString::fromUtf8(product::kHomePage));
    lblDeveloper = label("lblDeveloper", 8, 112, QString::fromUtf8(product::kDeveloper));
    // Only these four are forced to black. The developer line keeps the colour it inherits, and
    // the links keep navy.
    for (QLabel* l : {lblProductName, lblVersion, lblCopyright, lblE_Mail})
        SetRole(l, QPalette::WindowText, Qt::black);

    bbtnOk = new QPushButton(QStringLiteral("Ok"), this);
    bbtnOk->setObjectName(QStringLiteral("bbtnOk"));
    bbtnOk->setGeometry(208, 112, 57, 25);
    bbtnOk->setIcon(QIcon(pictures::Path("ok.png")));
    bbtnOk->setIconSize(QSize(16, 16));
    // As the default button, Ok is pressed by Enter anywhere in the dialog.
    bbtnOk->setDefault(true);
    {
        // The palette is copied, changed and set back, so only ButtonText differs from the
        // inherited palette.
        QPalette pal = bbtnOk->palette();
        pal.setColor(QPalette::ButtonText, Qt::black);
        bbtnOk->setPalette(pal);
    }

    connect(bbtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(lblEMail, &TClickLabel::clicked, this, [this] { lblEMAILClick(); });
    connect(lbl_Home, &TClickLabel::clicked, this, [this] { lbl_HomeClick(); });

    loadPicture(QString::fromLatin1(kPicture));
}

void TfrmAbout::loadPicture(const QString& path)
{
    // A null image is taken as failure. Clearing the label drops any pixmap shown before rather
    // than keeping a stale one.
    const QImage picture = platform::LoadJpeg(path);
    if (picture.isNull()) {
        imgFoto->clear();
        return;
    }
    imgFoto->setPixmap(QPixmap::fromImage(picture));
    // The label takes the picture's own size, so the picture is shown unscaled rather than fitted
    // into 85×90.
    imgFoto->resize(picture.size());
}

void TfrmAbout::setUrlOpener(std::function<void(const QUrl&)> open)
{
    // The link handlers call whatever opener is set here at the moment of the click.
    openUrl_ = std::move(open);
}

void TfrmAbout::lblEMAILClick()
{
    // The URL is built from the label's displayed text, so changing the shown address also changes
    // where the link goes.
    openUrl_(QUrl(QStringLiteral("mailto:") + lblEMail->text()));
}

void TfrmAbout::lbl_HomeClick()
{
    openUrl_(QUrl(QStringLiteral("http://") + lbl_Home->text()));
}

void TfrmAbout::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        // Going through Ok makes the dialog end as Accepted, where QDialog's own handling of
        // Escape would reject it.
        bbtnOk->click();
        return;
    }
    // Every other key, Enter among them, goes to QDialog, which presses the default Ok button.
    QDialog::keyPressEvent(event);
}
