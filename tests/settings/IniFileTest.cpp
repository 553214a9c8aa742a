/*
 * Tests for IniFile, the reader and writer of a settings file. They cover integers, booleans,
 * texts and dates, names matched without regard to case, three line-end styles, edits that touch
 * only the bytes of one value, errors on failed writes, and simulated power losses. Each test
 * writes fixture bytes with Put into a folder of its own, opens an IniFile on the path, and checks
 * the results, the bytes left in the file through Get and the folder's entries through Entries.
 * Date tests fix the clock with SetClock, and permission tests run the write through
 * RunUnprivileged.
 */
#include "settings/IniFile.h"
#include "support/Unprivileged.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/CrashModel.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Errors.h"

namespace {

namespace fs = std::filesystem;
using kestovar::Date;
using kestovar::IniFile;
using kestovar::KestovarError;

// Each test gets a folder of its own; fixtures are written byte for byte.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kestovar-ini-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of the buffer in place, so it needs the writable
        // pattern.data(), and dir_ takes the changed text.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Every test reads and writes this one file name, and Entries checks that it stays the
        // only entry after writes.
        path_ = dir_ + "/Kestovar.ini";
    }

    void TearDown() override
    {
        ::chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
    }

    static void Put(const std::string& path, const std::string& bytes)
    {
        // Binary mode keeps CR and LF bytes exactly as given, and trunc drops any earlier
        // contents, so each fixture starts from nothing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    void Put(const std::string& bytes) { Put(path_, bytes); }

    std::string Get() const
    {
        // Reads the whole file in binary mode; a missing file gives an empty string because the
        // stream fails and the iterator starts at end.
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparisons with expected lists do not depend on the order the directory
        // returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(IniFileTest, IntegersAreDecimalOrHexAndAnythingElseGivesTheDefault)
{
    constexpr std::int32_t kDef = -7;
    struct Case {
        const char* text;  // as it stands after "Kn=" in the file
        std::int32_t expected;
    };
    // Hex takes a 0x, 0X or $ prefix; spaces and quotes around the value are dropped; values past
    // 32 bits give the default. Hex from 0x80000000 to 0xFFFFFFFF wraps as an unsigned bit
    // pattern: 0x8000000F is 2147483663, minus 2^32 gives -2147483633.
    const Case cases[] = {
        {"2", 2},
        {"-1", -1},
        {"yes", kDef},
        {"0xFF", 255},
        {"0XfF", 255},
        {"$FF", 255},
        {"255", 255},
        {"red", kDef},
        {"300", 300},  // "Day" keeps only the low byte; that is its reader's business
        {"", kDef},
        {"12abc", kDef},
        {"1 2", kDef},
        {"0xFG", kDef},
        {"0x", kDef},
        {"$", kDef},
        {"-", kDef},
        {"  42  ", 42},
        {"\"42\"", 42},
        {"'$10'", 16},
        {"+5", 5},
        {"-2147483633", -2147483633},  // the system button-face colour
        {"0x8000000F", -2147483633},   // the same colour in hex
        {"0xFFFFFFFF", -1},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"2147483648", kDef},
        {"-2147483649", kDef},
        {"0x100000000", kDef},
    };
    // Each case becomes key K plus its index, so case 3 is written as "K3=0xFF\r\n" and read back
    // under K3.
    std::string file = "[Kestovar]\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        file += "K" + std::to_string(i) + "=" + cases[i].text + "\r\n";
    Put(file);

    const IniFile ini(path_);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ini.readInteger("Kestovar", "K" + std::to_string(i), kDef), cases[i].expected)
            << "value \"" << cases[i].text << "\"";
    }
}

TEST_F(IniFileTest, LinesEndingInCrLfLfOrCrAloneAreRead)
{
    // The last line of the fixture has no line end, so each style also checks that an unterminated
    // final line is read.
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        const std::string e = eol;
        Put("; settings" + e + "[Kestovar]" + e + "Tray=1" + e + e + "[Colors]" + e + "Info=128" +
            e + "Last=7");
        const IniFile ini(path_);
        // The trace prints the first byte of the line end: 13 for CRLF and CR, 10 for LF.
        EXPECT_EQ(ini.readString("Kestovar", "Tray"), "1") << int(eol[0]);
        EXPECT_EQ(ini.readString("Colors", "Info"), "128") << int(eol[0]);
        EXPECT_EQ(ini.readString("Colors", "Last"), "7") << int(eol[0]);
        // Info exists only under Colors, so this checks that a key does not leak into another
        // section.
        EXPECT_EQ(ini.readString("Kestovar", "Info"), std::nullopt) << int(eol[0]);
    }
}

TEST_F(IniFileTest, BooleansAreIntegersWhereAnythingButZeroIsTrue)
{
    Put("[Kestovar]\r\nTwo=2\r\nMinusOne=-1\r\nZero=0\r\nOne=1\r\nYes=yes\r\nNone=\r\n");
    const IniFile ini(path_);
    struct Case {
        const char* key;
        std::optional<bool> value;  // nothing: the default applies
    };
    const Case cases[] = {
        {"Two", true},
        {"MinusOne", true},
        {"Zero", false},
        {"One", true},
        {"Yes", std::nullopt},
        {"None", std::nullopt},
        {"Missing", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each key is read with both defaults: a parsed value gives the same answer for both, and
        // a fallback follows the default, so a fixed false cannot pass.
        for (const bool def : {false, true}) {
            EXPECT_EQ(ini.readBool("Kestovar", c.key, def), c.value.value_or(def))
                << c.key << ", default " << def;
        }
    }
}

TEST_F(IniFileTest, NamesIgnoreCaseAndMissingPlacesGiveNothing)
{
    // The fixture mixes CRLF and LF lines in one file and has duplicate keys and a duplicate
    // section, where the first occurrence wins.
    Put("Tray=5\r\n"  // before any section: belongs to none
        "; Kestovar\r\n"
        "[KESTOVAR]\r\n"
        ";Left=9\r\n"  // a comment, not a key
        "TRAY=1\r\n"
        "Empty=\r\n"
        "  Day  =  300  \r\n"
        "Day=12\r\n"  // the first line of a key counts
        "[colors]\n"
        "listbg=255\n"
        "Top=3\n"
        "[Kestovar]\r\n"  // the first section of a name counts
        "Top=40\r\n"
        "[\xCA\xE5\xF1\xF2\xEE\xE2\xE0\xF0]\r\n"   // [Кестовар]
        "\xC8\xEC\xFF=\"\xC8\xE2\xE0\xED\"\r\n");  // Имя="Иван"
    const IniFile ini(path_);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // Top gives nothing because only the first [Kestovar] counts, though the second sets Top=40.
    // Day gives "300" because the padding around name and value is trimmed and the later Day=12 is
    // ignored. The last case matches UTF-8 names against the encoded bytes in the file, with case
    // ignored for Cyrillic letters too.
    const Case cases[] = {
        {"Kestovar", "Tray", "1"},
        {"kestovar", "tRAY", "1"},
        {"Colors", "ListBG", "255"},
        {"Kestovar", "Day", "300"},
        {"Kestovar", "Empty", ""},
        {"Kestovar", "Left", std::nullopt},
        {"Kestovar", "Top", std::nullopt},
        {"Kestovar", "Missing", std::nullopt},
        {"Missing", "Tray", std::nullopt},
        {"КЕСТОВАР", "имя", "Иван"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key), c.value) << c.section << "/" << c.key;

    EXPECT_EQ(ini.readInteger("Kestovar", "Day", 0), 300);
    // Empty reads as "" through readString but is no integer, so readInteger falls back to 17.
    EXPECT_EQ(ini.readInteger("Kestovar", "Empty", 17), 17);
    EXPECT_EQ(ini.readInteger("Kestovar", "Top", 17), 17);

    const Date def{1899, 12, 30};
    // A missing file, a path that runs through a file as if it were a folder, and the folder
    // itself: reading any of them gives every default rather than an error.
    for (const std::string& path : {dir_ + "/Missing.ini", path_ + "/Kestovar.ini", dir_}) {
        const IniFile missing(path);
        EXPECT_EQ(missing.readString("Kestovar", "Tray"), std::nullopt) << path;
        EXPECT_EQ(missing.readInteger("Kestovar", "Tray", 17), 17) << path;
        EXPECT_TRUE(missing.readBool("Kestovar", "DeleteCheck", true)) << path;
        EXPECT_EQ(missing.readDate("Kestovar", "LastDate", def, "dd.MM.yyyy", 2026), def) << path;
    }
}

TEST_F(IniFileTest, WriteChangesOnlyItsOwnBytes)
{
    const std::string mixed = "; Kestovar settings\r\n"
                              "\r\n"
                              "[Kestovar]\r\n"
                              "  tray   =  0  \r\n"
                              "Unknown=keep me\n"
                              "Day=\"7\"\r\n"
                              "\r\n"
                              "; colours follow\r\n"
                              "[ Colors ]\n"
                              "ListBG=$FF\n"
                              "   \n"
                              "[Other]\r\n"
                              "Left=10";  // no line end after the last line
    const std::string unix = "[Kestovar]\nDay=1\n";
    const std::string oldMac = "[Kestovar]\rTray=0\rDay=3\r";

    struct Case {
        const std::string& before;
        const char* section;
        const char* key;
        const char* value;
        const char* from;  // the file after the write: `before` with `from` replaced by `to`
        const char* to;
    };
    // A new key goes right after the last key line of its section, before blank lines, comments or
    // whitespace lines that follow. New lines end in CRLF in the mixed file, even after an LF
    // line, in LF in the LF file and in CR in the CR file. An unterminated last line gets a line
    // end before the new one.
    const Case cases[] = {
        {mixed, "Kestovar", "Tray", "1", "  tray   =  0  \r\n", "  tray   =  1  \r\n"},
        {mixed, "KESTOVAR", "day", "44", "Day=\"7\"\r\n", "Day=44\r\n"},
        {mixed, "Kestovar", "Always", "1", "Day=\"7\"\r\n", "Day=\"7\"\r\nAlways=1\r\n"},
        {mixed, "Colors", "FindBG", "16777215", "ListBG=$FF\n", "ListBG=$FF\nFindBG=16777215\r\n"},
        {mixed, "Other", "Left", "-5", "Left=10", "Left=-5"},
        {mixed, "Other", "Top", "20", "Left=10", "Left=10\r\nTop=20\r\n"},
        // A new section follows the last line directly, as the profile
        // functions write it.
        {mixed, "New", "Key", "v", "Left=10", "Left=10\r\n[New]\r\nKey=v\r\n"},
        {unix, "Kestovar", "Tray", "0", "Day=1\n", "Day=1\nTray=0\n"},
        {unix, "Colors", "Info", "128", "Day=1\n", "Day=1\n[Colors]\nInfo=128\n"},
        // Lines that end in CR alone, as older editors write them.
        {oldMac, "Kestovar", "Tray", "1", "Tray=0\r", "Tray=1\r"},
        {oldMac, "Kestovar", "Top", "5", "Day=3\r", "Day=3\rTop=5\r"},
        {oldMac, "Colors", "Info", "1", "Day=3\r", "Day=3\r[Colors]\rInfo=1\r"},
    };
    for (const Case& c : cases) {
        Put(c.before);
        // A mode set here, rather than the one the umask gives, lets the check below show that the
        // write keeps it.
        ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
        std::string expected = c.before;
        const std::size_t at = expected.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        // For the first case, "  tray   =  0  \r\n" becomes "  tray   =  1  \r\n": the name's
        // case, the padding and the line end stay, and only the value byte changes.
        expected.replace(at, std::string(c.from).size(), c.to);

        // A fresh IniFile each time, so the reread below cannot come from state the writing object
        // already holds.
        IniFile(path_).writeString(c.section, c.key, c.value);

        EXPECT_EQ(Get(), expected) << c.section << "/" << c.key;
        EXPECT_EQ(IniFile(path_).readString(c.section, c.key), c.value);
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
        // Checks that any temporary file the write uses is gone afterwards.
        EXPECT_EQ(Entries(), std::vector<std::string>{"Kestovar.ini"}) << "no temporary file stays";
    }
}

TEST_F(IniFileTest, WritesCreateFileSectionAndKeyAndNumbersRoundTrip)
{
    // The file does not exist yet: the first write creates it with CRLF lines, and "kestovar" in
    // lower case finds the existing section and keeps its spelling.
    IniFile ini(path_);
    ini.writeBool("Kestovar", "DeleteCheck", true);
    ini.writeInteger("Kestovar", "Day", 7);
    ini.writeInteger("Colors", "BackGround", -2147483633);
    ini.writeInteger("Colors", "Info", 128);
    ini.writeBool("kestovar", "Tray", false);
    EXPECT_EQ(Get(),
              "[Kestovar]\r\nDeleteCheck=1\r\nDay=7\r\nTray=0\r\n"
              "[Colors]\r\nBackGround=-2147483633\r\nInfo=128\r\n");

    for (const std::int32_t value : {INT32_MIN, -2147483633, -1, 0, 8388608, INT32_MAX}) {
        ini.writeInteger("Colors", "BackGround", value);
        // The default 1 is none of the written values, so a failed parse cannot match by chance.
        EXPECT_EQ(ini.readInteger("Colors", "BackGround", 1), value);
    }
    EXPECT_TRUE(ini.readBool("Kestovar", "DeleteCheck", false));
    EXPECT_FALSE(ini.readBool("Kestovar", "Tray", true));
}

TEST_F(IniFileTest, TextsAreCp1251InTheFile)
{
    IniFile ini(path_);
    // UTF-8 goes in, encoded single-byte text lands in the file, and the read turns it back into
    // the same UTF-8.
    ini.writeString("Kestovar", "Name", "Кестовар ёЁ №");
    EXPECT_EQ(Get(), "[Kestovar]\r\nName=\xCA\xE5\xF1\xF2\xEE\xE2\xE0\xF0 \xB8\xA8 \xB9\r\n");
    EXPECT_EQ(ini.readString("Kestovar", "Name"), "Кестовар ёЁ №");
}

// Two-digit years count from today's year: the cases run with the clock set
// to three years, each with its own reading of "01".
TEST_F(IniFileTest, DatesFollowTheShortDateFormat)
{
    const Date def{1899, 12, 30};
    const struct {
        Date clock;
        int year01;  // the year that "01" stands for
    } clocks[] = {
        {{2026, 6, 15}, 2001},
        {{2052, 1, 1}, 2101},
        {{2099, 12, 31}, 2101},
    };
    for (const auto& clock : clocks) {
        // SetClock fixes the current time at noon of the date, and the ASSERT confirms LocalToday
        // sees that year before the cases depend on it.
        const auto noon = kestovar::LocalNoon(clock.clock);
        kestovar::SetClock([noon] { return noon; });
        const int thisYear = kestovar::LocalToday().Year;
        ASSERT_EQ(thisYear, clock.clock.Year);
        SCOPED_TRACE("the clock in " + std::to_string(thisYear));
        // Gives the last two digits with a leading zero, e.g. 2001 gives "01" and 2076 gives "76".
        const auto twoDigits = [](int year) {
            return (year % 100 < 10 ? "0" : "") + std::to_string(year % 100);
        };

        struct ReadCase {
            const char* format;
            std::string text;
            std::optional<Date> date;  // nothing: unreadable, the default applies
        };
        // Two-digit years fall in thisYear-50 to thisYear+49: with the clock in 2026, "01" is
        // 2001; in 2052, 2001 is outside 2002–2101, so "01" is 2101; in 2099 the window is
        // 2049–2148, again giving 2101. Rejected texts include a non-leap 29 February, three-digit
        // days, wrong separators and trailing characters.
        const ReadCase reads[] = {
            {"dd.MM.yyyy", "05.03.2001", Date{2001, 3, 5}},
            {"dd.MM.yyyy", "5.3.2001", Date{2001, 3, 5}},
            {"d/M/yy", "5/3/01", Date{clock.year01, 3, 5}},
            {"dd.MM.yy", "31.12." + twoDigits(thisYear), Date{thisYear, 12, 31}},
            {"dd.MM.yy", "01.01." + twoDigits(thisYear - 50), Date{thisYear - 50, 1, 1}},
            {"dd.MM.yy", "01.01." + twoDigits(thisYear + 49), Date{thisYear + 49, 1, 1}},
            {"yyyy-MM-dd", "2000-02-29", Date{2000, 2, 29}},
            {"d.M.yyyy' г.'", "5.3.2001 г.", Date{2001, 3, 5}},
            {"dd.MM.yyyy", "29.02.2001", std::nullopt},
            {"dd.MM.yyyy", "32.01.2001", std::nullopt},
            {"dd.MM.yyyy", "05.13.2001", std::nullopt},
            {"dd.MM.yyyy", "", std::nullopt},
            {"dd.MM.yyyy", "05-03-2001", std::nullopt},
            {"dd.MM.yyyy", "05.03.2001x", std::nullopt},
            {"dd.MM.yyyy", "05.03", std::nullopt},
            {"dd.MM.yyyy", "today", std::nullopt},
            {"dd.MM.yyyy", "005.03.2001", std::nullopt},
        };
        IniFile ini(path_);
        for (const ReadCase& c : reads) {
            // One IniFile serves all cases; each writeString replaces LastDate before readDate
            // parses it with the case's format.
            ini.writeString("Kestovar", "LastDate", c.text);
            EXPECT_EQ(ini.readDate("Kestovar", "LastDate", def, c.format, thisYear),
                      c.date.value_or(def))
                << "\"" << c.text << "\" as " << c.format;
        }

        struct WriteCase {
            const char* format;
            Date date;
            const char* bytes;  // the value as it stands in the file
        };
        // yyyy pads the year 987 to four digits, and the quoted literal of the format is written
        // in the file's encoding.
        const WriteCase writes[] = {
            {"dd.MM.yyyy", {2001, 3, 5}, "05.03.2001"},
            {"d/M/yy", {clock.year01, 3, 5}, "5/3/01"},
            {"yyyy-MM-dd", {987, 11, 25}, "0987-11-25"},
            {"d.M.yyyy' г.'", {2024, 12, 31}, "31.12.2024 \xE3."},
        };
        for (const WriteCase& c : writes) {
            // Resetting the file before each write lets the expected bytes show LastDate appended
            // after Day=3.
            Put("[Kestovar]\r\nDay=3\r\n");
            ini.writeDate("Kestovar", "LastDate", c.date, c.format);
            EXPECT_EQ(Get(), std::string("[Kestovar]\r\nDay=3\r\nLastDate=") + c.bytes + "\r\n");
            EXPECT_EQ(ini.readDate("Kestovar", "LastDate", def, c.format, thisYear), c.date)
                << c.format;
        }
    }
    // Clears the fixed clock so later tests see the real time.
    kestovar::SetClock({});
}

TEST_F(IniFileTest, AFailedWriteRaisesAndLeavesTheOldFile)
{
    const std::string old = "[Kestovar]\r\nDay=3\r\n";
    const std::string aFile = dir_ + "/a-file";
    Put(aFile, "");
    struct Case {
        const char* what;
        std::string path;
        const char* value;
        const char* format;  // for a date write; nullptr for a text write
    };
    // The first three are refused before the file system: a value that cannot be encoded, a line
    // end that would start a second line Tray=1, and a format with month names. The last three
    // fail at the file system. Every case raises "Unable to write to" with its path.
    const Case cases[] = {
        {"a value outside cp1251", path_, "日本", nullptr},
        {"a value with a line end", path_, "1\r\nTray=1", nullptr},
        {"a date format with month names", path_, nullptr, "d MMMM yyyy"},
        {"the name is a folder", dir_ + "/folder.ini", "1", nullptr},
        {"the folder is missing", dir_ + "/missing/Kestovar.ini", "1", nullptr},
        {"the folder is a file", aFile + "/Kestovar.ini", "1", nullptr},
    };
    // Makes folder.ini a directory, so the "name is a folder" case finds one at its write path.
    fs::create_directory(dir_ + "/folder.ini");
    for (const Case& c : cases) {
        Put(old);
        // Taken per case because folder.ini and a-file sit in the folder too.
        const auto before = Entries();
        IniFile ini(c.path);
        try {
            if (c.format)
                ini.writeDate("Kestovar", "LastDate", Date{2001, 3, 5}, c.format);
            else
                ini.writeString("Kestovar", "Day", c.value);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const KestovarError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.path) << c.what;
        }
        // Get reads path_, not c.path, so every case, even one writing elsewhere, checks that the
        // real settings file is unchanged.
        EXPECT_EQ(Get(), old) << c.what;
        EXPECT_EQ(Entries(), before) << c.what;
    }
}

TEST_F(IniFileTest, AWriteIntoAReadOnlyFolderRaisesAndLeavesTheOldFile)
{
    const std::string old = "[Kestovar]\r\nDay=3\r\n";
    Put(old);
    // The file itself is writable but the folder cannot take new entries, so the expected error
    // shows that the write needs to create an entry in the folder.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    // Runs the write without privileges, where permission bits apply, and turns the outcome into a
    // message that can be compared.
    const std::string outcome = testuser::RunUnprivileged([&] {
        try {
            IniFile(path_).writeInteger("Kestovar", "Day", 4);
        } catch (const KestovarError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    EXPECT_EQ(outcome, "Unable to write to " + path_);
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Kestovar.ini"});
}

// A settings write stopped by a power loss at each of its file calls, with
// every outcome of the writes not yet flushed: the file holds the old
// contents or the new ones, whole.
TEST_F(IniFileTest, APowerLossLeavesTheOldOrTheNewFile)
{
    const std::string old = "[Kestovar]\r\nDay=3\r\nTray=1\r\n";
    const std::string updated = "[Kestovar]\r\nDay=45\r\nTray=1\r\n";
    Put(old);
    // A first, unbroken write records how many file calls a settings write makes, so the loop can
    // stop it at each one.
    kestovar::fault::FailAtWrite(0);
    IniFile(path_).writeInteger("Kestovar", "Day", 45);
    ASSERT_EQ(Get(), updated);
    const long calls = kestovar::fault::WritesSoFar();
    long crashes = 0;
    // k runs one past the last call. outcomes starts at 1 for a single pass, then takes
    // CrashOutcomes after it, so each later o replays the same stop with another outcome of the
    // unflushed writes.
    for (long k = 1; k <= calls + 1; ++k) {
        std::size_t outcomes = 1;
        for (std::size_t o = 0; o < outcomes; ++o) {
            SCOPED_TRACE(testing::Message() << "call " << k << ", outcome " << o);
            Put(old);
            kestovar::fault::RecordUnflushed(true);
            kestovar::fault::FailFromWrite(k);
            try {
                IniFile(path_).writeInteger("Kestovar", "Day", 45);
            } catch (const KestovarError&) {
            }
            kestovar::fault::FailAtWrite(0);
            if (o == 0)
                outcomes = kestovar::fault::CrashOutcomes();
            kestovar::fault::ApplyCrashOutcome(o);
            ++crashes;
            EXPECT_TRUE(Get() == old || Get() == updated);
            // Tray is never written, so it must read 1 whether the old file or the new one
            // survived.
            EXPECT_EQ(IniFile(path_).readInteger("Kestovar", "Tray", 0), 1);
        }
    }
    std::printf("settings power loss: %ld steps, %ld crashes simulated\n", calls + 1, crashes);
}

// A settings file its owner made read-only is not replaced behind their
// back through the writable folder, whoever runs the program.
TEST_F(IniFileTest, AReadOnlyFileIsNotReplaced)
{
    const std::string old = "[Kestovar]\r\nDay=3\r\n";
    Put(old);
    // The folder stays writable here and the test runs as the current user, so only the file's own
    // mode can stop the write; its contents, its mode 0444 and the lone entry must all survive.
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    try {
        IniFile(path_).writeInteger("Kestovar", "Day", 4);
        ADD_FAILURE() << "no error";
    } catch (const KestovarError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path_);
    }
    EXPECT_EQ(Get(), old);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Kestovar.ini"});
}

}  // namespace
