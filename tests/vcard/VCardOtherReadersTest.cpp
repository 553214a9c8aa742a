// The export as other programs read it: python3-vobject, khard (on a
// folder of one card per file) and a strict reader of the 4.0 grammar, each
// run on the export of a varied book written byte by byte. Each must take
// every card, with its UID, and say nothing.

#include "support/BookBytes.h"
#include "support/TempFolder.h"

#include "store/Book.h"
#include "store/NameOrder.h"
#include "vcard/VCardBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestovar;
using namespace kestovar::vcard;
using namespace booktest;

namespace {

using kestovar::test::TempFolder;

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs a program with its output in files of the folder.
Ran RunProgram(const std::vector<std::string>& argv, const TempFolder& folder)
{
    const std::string out = folder / "run.out", err = folder / "run.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // khard keeps nothing of its own, but looks for its files there.
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

Rec R(const std::array<const char*, 10>& utf8, std::uint16_t y, std::uint16_t m, std::uint16_t d,
      bool known)
{
    Rec r;
    for (std::size_t i = 0; i < 10; ++i)
        r.text[i] = Cp(utf8[i]);
    r.year = y, r.month = m, r.day = d;
    r.known = known ? 1 : 0;
    return r;
}

// A book of what vCard readers stumble on: every character that some value
// must escape, in N and ADR and elsewhere, control characters, a name that
// fills its field (folded lines), URLs outside ASCII and without a scheme,
// birthdays known, unknown and without a year, an entry without a name.
void WriteVariedBook(const std::string& folder)
{
    std::vector<Rec> recs = {
        R({"Абрамов Алексей Борисович",
           "+7 (916) 123-45",
           "8 916 123 45 67",
           "112",
           "г. Москва, ул. Ленина; д. 1 \\ кв. 2",
           "Главный инженер, ООО \"Ромашка\"",
           "a.abramov@example.ru",
           "https://example.ru/~abramov?a=1,b=2;c",
           "9999",
           "Лёша, Лёха; Абрам"},
          1961,
          1,
          31,
          true),
        R({"Смит;Джонс Джон, мл.",
           "",
           "",
           "3",
           "",
           "A\\B:C",
           "a;b@example.org",
           "http://пример.рф/страница 1",
           "",
           ""},
          2000,
          3,
          15,
          false),
        R({"Васильев Василий", "1", "", "", "", "", "", "www.example.ru", "", "a, b; c\\d"},
          2026,
          2,
          28,
          false),
        R({"", "5", "", "", "", "", "", "", "", ""}, 2000, 2, 29, false),
        R({"Григорьев", "", "", "", "", "", "", "пример.рф", "", ""}, 1980, 2, 29, true),
    };
    recs.push_back(
        Named(std::string(33, 'x') + "Длинное имя, которое не помещается" + std::string(10, 'y')));
    Rec controls = Named("Иванов Иван");
    controls.text[0].insert(6, "\t");
    controls.text[4] = "\x0C\r\n\x0E a\rb\n";
    controls.text[9] = "\x7F%;,\\ a\tb";
    recs.push_back(controls);
    WriteFile(folder + "/Book.dat", BookBytes(Widths{}, recs));
    // Book.idx as the program makes it.
    Book(folder, CaselessCp1251Order()).load();
}

// The UIDs of the cards of an export, in order.
std::vector<std::string> Uids(const std::string& text)
{
    std::vector<std::string> uids;
    for (auto at = text.find("\r\nUID"); at != std::string::npos;
         at = text.find("\r\nUID", at + 1)) {
        const auto colon = text.find(':', at);
        uids.push_back(text.substr(colon + 1, text.find("\r\n", colon) - colon - 1));
    }
    return uids;
}

// The cards of an export, one text each.
std::vector<std::string> Cards(const std::string& text)
{
    std::vector<std::string> cards;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find("END:VCARD\r\n", at) + 11;
        cards.push_back(text.substr(at, end - at));
        at = end;
    }
    return cards;
}

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

constexpr char kVobjectScript[] = R"(import logging, sys, warnings
warnings.simplefilter("error")
logging.basicConfig(level=logging.DEBUG)
import vobject
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
for card in vobject.readComponents(text, validate=True):
    card.fn.value
    card.n.value
    print(card.uid.value)
)";

class OtherReaders : public testing::TestWithParam<Version> {
protected:
    void SetUp() override
    {
        WriteVariedBook(book.path());
        text = ExportBook(book.path(), GetParam(), true).text;
        WriteFile(work / "book.vcf", text);
        uids = Uids(text);
    }
    TempFolder book, work;
    std::string text;
    std::vector<std::string> uids;
};

}  // namespace

TEST_P(OtherReaders, PythonVobjectReadsEveryCard)
{
    ASSERT_EQ(uids.size(), 7u) << text;
    WriteFile(work / "read.py", kVobjectScript);
    const Ran r = RunProgram({"/usr/bin/python3", work / "read.py", work / "book.vcf"}, work);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (const std::string& uid : uids)
        expected += uid + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST_P(OtherReaders, KhardListsEveryCardOfAFolder)
{
    const std::vector<std::string> cards = Cards(text);
    ASSERT_EQ(cards.size(), 7u);
    std::filesystem::create_directory(work / "cards");
    for (std::size_t i = 0; i < cards.size(); ++i)
        WriteFile(work / ("cards/" + std::to_string(i) + ".vcf"), cards[i]);
    WriteFile(work / "khard.conf",
              "[addressbooks]\n[[book]]\npath = " + work / "cards" +
                  "\n[general]\neditor = /bin/true\nmerge_editor = /bin/true\n");
    const Ran r = RunProgram({"khard", "-c", work / "khard.conf", "list", "--parsable"}, work);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> listed;
    for (const std::string& line : Lines(r.out))
        listed.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(listed, std::set<std::string>(uids.begin(), uids.end())) << r.out;
}

TEST_P(OtherReaders, TheStrictReaderTakesTheWholeExport)
{
    if (GetParam() != Version::V40)
        GTEST_SKIP() << "the strict reader reads 4.0 only";
    const Ran r = RunProgram({BELCARD_CHECK, work / "book.vcf"}, work);
    std::string expected = std::to_string(uids.size()) + "\n";
    for (const std::string& uid : uids)
        expected += uid + "\n";
    EXPECT_EQ(r.code, 0) << r.out;
    // It leaves out a card it cannot read: show which.
    if (r.out != expected)
        std::fputs(text.c_str(), stderr);
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, OtherReaders, testing::Values(Version::V30, Version::V40),
                         [](const testing::TestParamInfo<Version>& info) {
                             return info.param == Version::V30 ? "V30" : "V40";
                         });

// The UID is the entry's id, which the sync gives its card too: made with
// Book.ids by the first export, the same in the next, and kept through an
// edit of the entry and a deletion of another.
TEST(ExportUids, StayWithTheirEntries)
{
    TempFolder book;
    WriteVariedBook(book.path());
    const std::string first = ExportBook(book.path(), Version::V40, true).text;
    ASSERT_TRUE(Exists(book / "Book.ids"));
    const std::vector<std::string> uids = Uids(first);
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 7u);
    for (const std::string& uid : uids) {
        ASSERT_EQ(uid.size(), 36u) << uid;
        for (std::size_t i = 0; i < uid.size(); ++i) {
            const char c = uid[i];
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            EXPECT_TRUE(dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                << uid;
        }
    }
    EXPECT_EQ(ExportBook(book.path(), Version::V40, true).text, first);
    EXPECT_EQ(ExportBook(book.path(), Version::V40, false).text, first);

    // What the sync takes as the entries' identities.
    Book open(book.path(), CaselessCp1251Order());
    open.load();
    const std::vector<EntryId> ids = open.entryIds(false);
    std::set<std::string> synced;
    for (const EntryId& id : ids)
        synced.insert(UidText(id));
    EXPECT_EQ(synced, std::set<std::string>(uids.begin(), uids.end()));

    // The window deletes the second entry in the list and edits the first.
    const std::string firstUid = UidText(ids[open.recordAt(0)]);
    const std::string thirdUid = UidText(ids[open.recordAt(2)]);
    open.remove(1);
    Entry e;
    open.readEntry(0, e);
    e.Job = "Новая должность";
    open.edit(0, e);
    const std::string after = ExportBook(book.path(), Version::V40, false).text;
    const std::vector<std::string> left = Uids(after);
    EXPECT_EQ(left.size(), 6u);
    EXPECT_NE(std::find(left.begin(), left.end(), thirdUid), left.end());
    for (const std::string& card : Cards(after)) {
        if (card.find("TITLE:Новая должность") != std::string::npos) {
            EXPECT_EQ(Uids(card), std::vector<std::string>{firstUid}) << card;
        }
    }
}
