// The one place of the message boxes: what the error box and the question and
// warning boxes would show, answered by a fake desktop.

#include "widgets/Dialogs.h"
#include "base/Errors.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <vector>

using namespace kestovar;

namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop.answerBox = [this](const BoxRequest&) { return answer; };
    }

    apptest::FakeDesktop desktop;
    std::vector<BoxRequest>& shown = desktop.boxes;
    BoxButton answer = BoxButton::Ok;
};

TEST_F(DialogsTest, ErrorBoxAddsTheFullStopOnlyWhenMissing)
{
    struct Case {
        const char* message;
        QString shown;
    } cases[] = {
        {"File not found", QStringLiteral("File not found.")},
        {"Read beyond end of file.", QStringLiteral("Read beyond end of file.")},
        {"I/O error 5", QStringLiteral("I/O error 5.")},
        {"Нет файла", QStringLiteral("Нет файла.")},
        {"", QString()},
    };
    for (const Case& c : cases) {
        shown.clear();
        ShowError(nullptr, std::runtime_error(c.message));
        ASSERT_EQ(shown.size(), 1u) << c.message;
        EXPECT_EQ(shown[0].kind, BoxKind::Error);
        EXPECT_EQ(shown[0].title, QStringLiteral("Kestovar"));
        EXPECT_EQ(shown[0].text, c.shown) << c.message;
        EXPECT_EQ(shown[0].buttons, BoxButtons(BoxButton::Ok));
    }
}

TEST_F(DialogsTest, RunCommandShowsTheErrorAndGoesOn)
{
    bool after = false;
    RunCommand(nullptr, [] { throw IoError("Disk full"); });
    RunCommand(nullptr, [&] { after = true; });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Disk full."));
    EXPECT_TRUE(after);
}

TEST_F(DialogsTest, QuestionAndWarningBoxes)
{
    answer = BoxButton::No;
    EXPECT_EQ(
        MessageDlg(
            nullptr, QStringLiteral("Удалить?"), BoxKind::Question, BoxButton::Yes | BoxButton::No),
        BoxButton::No);
    MessageDlg(nullptr,
               QStringLiteral("Продолжить?"),
               BoxKind::Warning,
               BoxButton::Yes | BoxButton::Cancel);
    MessageDlg(nullptr, QStringLiteral("Введите номер"), BoxKind::Warning, BoxButton::Ok);
    ASSERT_EQ(shown.size(), 3u);

    EXPECT_EQ(shown[0].title, QStringLiteral("Confirm"));
    EXPECT_EQ(shown[0].kind, BoxKind::Question);
    EXPECT_EQ(shown[0].defaultButton, BoxButton::Yes);
    EXPECT_EQ(shown[0].escapeButton, BoxButton::No);

    EXPECT_EQ(shown[1].title, QStringLiteral("Warning"));
    EXPECT_EQ(shown[1].defaultButton, BoxButton::Yes);
    EXPECT_EQ(shown[1].escapeButton, BoxButton::Cancel);

    EXPECT_EQ(shown[2].defaultButton, BoxButton::Ok);
    EXPECT_EQ(shown[2].escapeButton, BoxButton::Ok);
}

// The real box, on the Qt desktop: its buttons carry the program's texts,
// and Esc gives the escape button.
TEST(RealMessageBox, ButtonsAndEscape)
{
    QStringList texts;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        EXPECT_EQ(box->defaultButton() ? box->defaultButton()->text() : QString(),
                  QStringLiteral("&Yes"));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const BoxButton answer =
        MessageDlg(nullptr,
                   QStringLiteral("Вы действительно хотите удалить эту запись"),
                   BoxKind::Question,
                   BoxButton::Yes | BoxButton::No);
    EXPECT_EQ(answer, BoxButton::No);
    texts.sort();
    EXPECT_EQ(texts, QStringList({QStringLiteral("&No"), QStringLiteral("&Yes")}));
}

}  // namespace

// A designed family that is not installed is asked for by the name of its
// installed stand-in; asked for by its own name, every font of it would
// search the whole font list for fall-backs. (The test machine has the
// DejaVu and Liberation fonts.)
TEST(WindowFonts, AFamilyThatIsNotInstalledIsAskedForByItsStandIn)
{
    struct Case {
        const char* family;
        QStringList standIns;
        const char* expected;
    } cases[] = {
        {"DejaVu Sans", {"Liberation Sans"}, "DejaVu Sans"},
        {"dejavu sans", {}, "dejavu sans"},
        {"No Such Family", {"Nor This One", "DejaVu Sans", "Liberation Sans"}, "DejaVu Sans"},
        {"No Such Family", {"Nor This One"}, "No Such Family"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstalledFamily(QString::fromLatin1(c.family), c.standIns),
                  QString::fromLatin1(c.expected))
            << c.family;

    const QFont font = WindowFont(11);
    EXPECT_EQ(QFontInfo(font).family(), font.family());
    EXPECT_EQ(QFontInfo(font).pixelSize(), 11);
}
