// The About dialog by itself: its layout and texts, the picture, the two
// links and how it closes.

#include "app/ui/ProductInfo.h"
#include "app/ui/AboutDialog.h"
#include "widgets/ClickLabel.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <string>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

using apptest::Child;

namespace {

// The colour the label paints its text in, compared with the dialog's own when no colour is
// expected.
QColor TextColor(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// Each test builds a fresh fake desktop and dialog; opened names the addresses that the fake
// desktop records from the links.
class AboutDialogTest : public ::testing::Test {
protected:
    // Shown without a modal loop.
    AboutDialog& open()
    {
        // Setting the result to -1 beforehand proves that a later Accepted comes from this round's
        // closing.
        dialog.setResult(-1);
        dialog.show();
        // Waiting for exposure makes the geometry checks and simulated clicks act on a mapped
        // window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        return dialog;
    }

    apptest::FakeDesktop desktop;
    std::vector<QUrl>& opened = desktop.opened;
    AboutDialog dialog;
};

TEST_F(AboutDialogTest, Layout)
{
    AboutDialog& d = open();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("О программе"));
    EXPECT_EQ(d.size(), QSize(273, 145));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(d.font().pixelSize(), 11);

    // The raised bevel frame covers the whole dialog.
    EXPECT_EQ(Child<QFrame>(d, "bvlAbout")->geometry(), QRect(0, 0, 273, 145));
    EXPECT_EQ(Child<QFrame>(d, "bvlAbout")->frameShadow(), QFrame::Raised);
    EXPECT_EQ(Child<QLabel>(d, "imgFoto")->geometry(), QRect(7, 8, 85, 90));
    EXPECT_EQ(Child<QPushButton>(d, "bbtnOk")->geometry(), QRect(208, 112, 57, 25));

    const struct {
        QLabel* label;
        QPoint place;
        QString text;
        QColor color;  // invalid: the window text colour
    } labels[] = {
        {Child<QLabel>(d, "lblProductName"), {97, 8}, QStringLiteral("Кестовар"), Qt::black},
        {Child<QLabel>(d, "lblVersion"),
         {97, 24},
         QStringLiteral("Версия:  2.15   (Build 2.28)"),
         Qt::black},
        {Child<QLabel>(d, "lblCopyright"),
         {97, 40},
         QString::fromUtf8(kestovar::product::kCopyright),
         Qt::black},
        {Child<QLabel>(d, "lblE_Mail"), {97, 56}, QStringLiteral("E-Mail:"), Qt::black},
        {Child<kestovar::ClickLabel>(d, "lblEMail"),
         {133, 56},
         QStringLiteral("kestovar@example.org"),
         QColor(0, 0, 128)},
        {Child<QLabel>(d, "lbl_HP"), {97, 72}, QStringLiteral("URL:"), {}},
        {Child<kestovar::ClickLabel>(d, "lbl_Home"),
         {132, 72},
         QStringLiteral("example.org/kestovar"),
         QColor(0, 0, 128)},
        {Child<QLabel>(d, "lblDeveloper"),
         {8, 112},
         QString::fromUtf8(kestovar::product::kDeveloper),
         {}},
    };
    for (const auto& l : labels) {
        // SCOPED_TRACE names the failing label in each message.
        SCOPED_TRACE(l.label->objectName().toStdString());
        EXPECT_EQ(l.label->pos(), l.place);
        EXPECT_EQ(l.label->text(), l.text);
        // The size of the text: nothing cut off.
        EXPECT_GE(l.label->width(), l.label->sizeHint().width());
        // 272 is the last pixel column of the 273-wide dialog, so no label runs past its right
        // edge.
        EXPECT_LE(l.label->geometry().right(), 272);
        // A label with no expected colour must inherit the dialog's window text colour.
        EXPECT_EQ(TextColor(l.label), l.color.isValid() ? l.color : TextColor(&d));
    }
    EXPECT_FALSE(Child<QLabel>(d, "lblCopyright")->text().isEmpty());
    EXPECT_FALSE(Child<QLabel>(d, "lblDeveloper")->text().isEmpty());
    EXPECT_EQ(Child<kestovar::ClickLabel>(d, "lblEMail")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Child<kestovar::ClickLabel>(d, "lbl_Home")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Child<QPushButton>(d, "bbtnOk")->text(), QStringLiteral("Ok"));
}

TEST_F(AboutDialogTest, ThePicture)
{
    AboutDialog& d = open();
    const QPixmap picture = Child<QLabel>(d, "imgFoto")->pixmap();
    ASSERT_FALSE(picture.isNull());
    // The picture shows at the label's own size, 85 x 90.
    EXPECT_EQ(picture.size(), QSize(85, 90));

    // A picture that cannot be read leaves the place empty; the dialog works.
    booktest::ProgramFolder folder;
    folder.writeFile("cut.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    // A damaged file and a missing one must both leave the label empty without breaking the
    // dialog.
    for (const QString& path : {folder.file("cut.jpg"), folder.file("missing.jpg")}) {
        SCOPED_TRACE(path.toStdString());
        d.loadPicture(path);
        EXPECT_TRUE(Child<QLabel>(d, "imgFoto")->pixmap().isNull());
        // Each round closes by OK, checks that the dialog accepted, and reopens it, so the next
        // path is tried on a shown dialog.
        QTest::mouseClick(Child<QPushButton>(d, "bbtnOk"), Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), int(QDialog::Accepted));
        open();
    }
    // Loading the bundled picture again restores the 85 x 90 image, so a failed load leaves
    // nothing behind.
    d.loadPicture(QString::fromLatin1(AboutDialog::kPicture));
    EXPECT_EQ(Child<QLabel>(d, "imgFoto")->pixmap().size(), QSize(85, 90));
}

TEST_F(AboutDialogTest, LinksOpenTheLabelsAddresses)
{
    AboutDialog& d = open();
    QTest::mouseClick(Child<kestovar::ClickLabel>(d, "lblEMail"), Qt::LeftButton);
    QTest::mouseClick(Child<kestovar::ClickLabel>(d, "lbl_Home"), Qt::LeftButton);
    // Other buttons and the plain labels open nothing.
    QTest::mouseClick(Child<kestovar::ClickLabel>(d, "lblEMail"), Qt::RightButton);
    QTest::mouseClick(Child<QLabel>(d, "lblE_Mail"), Qt::LeftButton);
    // ASSERT stops the test before indexing when the count is wrong.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("mailto:kestovar@example.org")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("http://example.org/kestovar")));
    // Whatever the labels hold.
    Child<kestovar::ClickLabel>(d, "lblEMail")->setText(QStringLiteral("other@example.net"));
    Child<kestovar::ClickLabel>(d, "lbl_Home")->setText(QStringLiteral("example.net/a/b"));
    // Calling the handlers directly shows that the address is built from the label's text at click
    // time, not fixed in advance.
    d.lblEMAILClick();
    d.lbl_HomeClick();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[2].toString(), QStringLiteral("mailto:other@example.net"));
    EXPECT_EQ(opened[3].toString(), QStringLiteral("http://example.net/a/b"));
    // Opening links leaves the dialog open.
    EXPECT_TRUE(d.isVisible());
}

TEST_F(AboutDialogTest, EscEnterAndOkClose)
{
    // Every way of closing, Esc included, must end with Accepted.
    for (const char* way : {"Esc", "Enter", "Ok"}) {
        SCOPED_TRACE(way);
        AboutDialog& d = open();
        // Wrapping the literal in std::string compares the text rather than the pointers.
        if (way == std::string("Esc"))
            QTest::keyClick(&d, Qt::Key_Escape);
        else if (way == std::string("Enter"))
            QTest::keyClick(&d, Qt::Key_Return);
        else
            QTest::mouseClick(Child<QPushButton>(d, "bbtnOk"), Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), int(QDialog::Accepted));
    }
}

}  // namespace
