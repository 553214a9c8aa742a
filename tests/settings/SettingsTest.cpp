// The settings value: what ReadSettings takes from Kestovar.ini and what
// WriteOptions and WritePosition put back, byte for byte.

#include "settings/Settings.h"
#include "base/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kestovar;

// Each test gets its own temporary folder, and Put and Get read and write Kestovar.ini there as
// raw bytes.
class SettingsTest : public ::testing::Test {
protected:
    void Put(const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any call reads it. Binary mode keeps the \r\n line ends exactly as
        // given.
        std::ofstream(dir_ + "/Kestovar.ini", std::ios::binary) << bytes;
    }
    std::string Get() const
    {
        std::ifstream in(dir_ + "/Kestovar.ini", std::ios::binary);
        // Reads the whole file unchanged, so the line ends and key order can be compared byte for
        // byte.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    kestovar::test::TempFolder folder_;
    // Members are initialised in declaration order, so folder_ must stay declared before dir_,
    // which takes its path.
    const std::string dir_ = folder_.path();
};

TEST_F(SettingsTest, WithoutAFileTheValueStaysButDeleteCheckIsOn)
{
    Settings s;
    // The aggregate order is DeleteCheck, Always, Tray, Day, the same order WriteOptions writes
    // the keys in.
    s.options = {false, true, true, 9};
    s.Colors[0] = clWhite;
    s.Left = 5;
    ReadSettings(dir_, s);
    // With no file, DeleteCheck is switched on even though it was false; every other field keeps
    // the value set above.
    EXPECT_TRUE(s.options.DeleteCheck);
    EXPECT_TRUE(s.options.Always);
    EXPECT_TRUE(s.options.Tray);
    EXPECT_EQ(s.options.Day, 9);
    EXPECT_EQ(s.Colors[0], clWhite);
    EXPECT_EQ(s.Left, 5);
    EXPECT_EQ(s.Top, std::nullopt);
}

TEST_F(SettingsTest, ReadsTheOptionsColoursAndPosition)
{
    // Values come in several forms: a negative number, hex with 0x, hex with $, an out-of-range
    // Day, and words ("yes", "green") that are not numbers.
    Put("[kestovar]\r\n"
        "Left=-20\r\nTop=0x10\r\nDay=300\r\nTray=2\r\nDeleteCheck=0\r\nAlways=yes\r\n"
        "[Colors]\r\n"
        "ListText=0x8000000D\r\nFindBG=$FF\r\nName=green\r\n");
    Settings s;
    ReadSettings(dir_, s);
    EXPECT_EQ(s.Left, -20);
    EXPECT_EQ(s.Top, 16);
    // 300 = 256 + 44, so only 44 remains.
    EXPECT_EQ(s.options.Day, 44);  // the low eight bits
    EXPECT_TRUE(s.options.Tray);
    EXPECT_FALSE(s.options.DeleteCheck);
    EXPECT_FALSE(s.options.Always);  // no number: kept
    ColorValues expected = kDesignedColors;
    // The low part of 0x8000000D is 0x0D = 13.
    expected[std::size_t(SettingsColor::ListText)] = SystemColorValue(13);
    expected[std::size_t(SettingsColor::FindBG)] = 255;
    EXPECT_EQ(s.Colors, expected);
}

TEST_F(SettingsTest, WritesTheFourteenKeysInOrderAndThePosition)
{
    Put("[Kestovar]\r\nLastDate=05.03.2001\r\n");
    Settings s;
    s.options = {false, true, true, 44};
    // RgbValue(1, 2, 3) is written as 1 + 2·256 + 3·65536 = 197121.
    s.Colors[std::size_t(SettingsColor::Info)] = RgbValue(1, 2, 3);
    WriteOptions(dir_, s);
    // The position keys go after the option keys, and a negative Left is written with its sign.
    WritePosition(dir_, -3, 700);
    EXPECT_EQ(Get(),
              "[Kestovar]\r\n"
              "LastDate=05.03.2001\r\n"
              "DeleteCheck=0\r\n"
              "Always=1\r\n"
              "Tray=1\r\n"
              "Day=44\r\n"
              "Left=-3\r\n"
              "Top=700\r\n"
              "[Colors]\r\n"
              "Info=197121\r\n"
              "BackGround=-2147483633\r\n"
              "PanelBG=-2147483633\r\n"
              "ListBG=-2147483643\r\n"
              "ListText=-2147483640\r\n"
              "Name=8388608\r\n"
              "Contents=0\r\n"
              "Date=16711680\r\n"
              "FindBG=16777215\r\n"
              "FindText=8388608\r\n");
    // Reading the file back shows that the signed decimals written above give the same colours
    // again.
    Settings back;
    ReadSettings(dir_, back);
    EXPECT_EQ(back.Colors, s.Colors);
    EXPECT_EQ(back.Left, -3);
    EXPECT_EQ(back.Top, 700);
}

// Keys already in the file are written in their places, the others after
// them; a number is written back as the value it was read as.
TEST_F(SettingsTest, WritesTheKeysOfTheFileInTheirPlaces)
{
    Put("[Kestovar]\r\n"
        "Left=10\r\n"
        "Top=20\r\n"
        "LastDate=05.03.2001\r\n"
        "Day=300\r\n"
        "\r\n"
        "[Colors]\r\n"
        "ListText=0x8000000D\r\n"
        "FindBG=0xFF\r\n");
    Settings s;
    ReadSettings(dir_, s);
    WriteOptions(dir_, s);
    // Day=300 comes back as 44. ListText's 0x8000000D is 2147483661, and minus 2^32 that gives
    // -2147483635.
    EXPECT_EQ(Get(),
              "[Kestovar]\r\n"
              "Left=10\r\n"
              "Top=20\r\n"
              "LastDate=05.03.2001\r\n"
              "Day=44\r\n"
              "DeleteCheck=1\r\n"
              "Always=0\r\n"
              "Tray=0\r\n"
              "\r\n"
              "[Colors]\r\n"
              "ListText=-2147483635\r\n"
              "FindBG=255\r\n"
              "Info=128\r\n"
              "BackGround=-2147483633\r\n"
              "PanelBG=-2147483633\r\n"
              "ListBG=-2147483643\r\n"
              "Name=8388608\r\n"
              "Contents=0\r\n"
              "Date=16711680\r\n"
              "FindText=8388608\r\n");
}

TEST_F(SettingsTest, AFailedWriteNamesTheFile)
{
    // A folder with the file's name makes every write to it fail.
    fs::create_directory(dir_ + "/Kestovar.ini");
    // The unary plus turns both captureless lambdas into function pointers, so the list has a
    // single element type.
    for (const auto& write : {+[](const std::string& d) { WriteOptions(d, Settings{}); },
                              +[](const std::string& d) { WritePosition(d, 1, 2); }}) {
        try {
            write(dir_);
            ADD_FAILURE() << "no error";
        } catch (const KestovarError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir_ + "/Kestovar.ini");
        }
    }
}

}  // namespace
