// The reader on the line-level styles of real files: line ends, folding,
// quoted-printable with charsets, groups, parameters, pictures, and the
// faults that make a card or a file unusable.

#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestovar::vcard;

namespace {

const Property* Find(const Card& card, const std::string& name, int nth = 0)
{
    for (const Property& p : card.properties) {
        if (p.name == name && nth-- == 0)
            return &p;
    }
    return nullptr;
}

}  // namespace

TEST(VCardReader, LineEndsFoldingAndByteOrderMark)
{
    // The same card with CRLF, LF and a lone CR, with and without a BOM; the
    // name folded once with a space and once with a tab.
    const std::string body[] = {
        "BEGIN:VCARD", "VERSION:3.0", "FN:Иван", " ов Пётр", "NOTE:a", "\tb", "END:VCARD"};
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
            SCOPED_TRACE(testing::Message() << "eol " << eol.size() << " bom " << bom.size());
            std::string text = bom;
            for (const auto& line : body)
                text += line + eol;
            const File f = Read(text);
            ASSERT_EQ(f.error, "");
            ASSERT_EQ(f.cards.size(), 1u);
            const Card& c = f.cards[0];
            EXPECT_EQ(c.error, "");
            ASSERT_NE(Find(c, "FN"), nullptr);
            EXPECT_EQ(Find(c, "FN")->value, "Иванов Пётр");
            EXPECT_EQ(Find(c, "FN")->line, 3);
            EXPECT_EQ(Find(c, "NOTE")->value, "ab");
            EXPECT_EQ(Find(c, "NOTE")->line, 5);
        }
    }
}

TEST(VCardReader, QuotedPrintableWithCharsets)
{
    // Android's 2.1: UTF-8 bytes in quoted-printable, a soft line break
    // continuing on a line that does not begin with a space; the older
    // windows-1251 form; a bare QUOTED-PRINTABLE word; 8-bit text without a
    // charset that is not UTF-8, which its letters show to be windows-1251.
    const std::string text =
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=9F=\r\n"
        "=D1=91=D1=82=D1=80;;;\r\n"
        "ADR;HOME;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:;;=D3=EB. =CB=E5=ED=E8=ED=E0 1=\r\n"
        "0;;;;\r\n"
        "NOTE;QUOTED-PRINTABLE;CHARSET=utf-8:=D0=B0=3D=\r\n"
        "\r\n"
        "TITLE:\xC8\xED\xE6\xE5\xED\xE5\xF0\r\n"
        "END:VCARD\r\n";
    const File f = Read(text);
    ASSERT_EQ(f.cards.size(), 1u);
    const Card& c = f.cards[0];
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(Find(c, "N")->value, "Петров;Пётр;;;");
    EXPECT_EQ(Find(c, "ADR")->value, ";;Ул. Ленина 10;;;;");
    EXPECT_EQ(Find(c, "NOTE")->value, "а=");
    EXPECT_EQ(Find(c, "TITLE")->value, "Инженер");
}

TEST(VCardReader, GroupsParametersAndPictures)
{
    const std::string text =
        "begin:vcard\n"
        "version:3.0\n"
        "item1.TEL;type=CELL;type=VOICE;type=pref:1\n"
        "item1.X-ABLabel:_$!<Other>!$_\n"
        "TEL;TYPE=\"work,Pager\":2\n"
        "tel;CELL;PAGER:3\n"
        "TEL;TYPE=home,voice:4\n"
        "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD\n"
        " /2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL\n"
        "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQ\n"
        "AAAQABAAD\n"
        "\n"
        "X-UNKNOWN;FOO=\"a:b;c\":value:with:colons\n"
        "end:vcard\n";
    const File f = Read(text);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.cards.size(), 1u);
    const Card& c = f.cards[0];
    EXPECT_EQ(c.error, "");
    const Property* tel[4] = {
        Find(c, "TEL", 0), Find(c, "TEL", 1), Find(c, "TEL", 2), Find(c, "TEL", 3)};
    for (const Property* p : tel)
        ASSERT_NE(p, nullptr);
    EXPECT_TRUE(tel[0]->hasType("cell"));
    EXPECT_TRUE(tel[0]->hasType("PREF"));
    EXPECT_FALSE(tel[0]->hasType("PAGER"));
    EXPECT_TRUE(tel[1]->hasType("PAGER"));
    EXPECT_TRUE(tel[2]->hasType("pager"));
    EXPECT_TRUE(tel[3]->hasType("VOICE"));
    EXPECT_EQ(tel[3]->value, "4");
    EXPECT_EQ(Find(c, "PHOTO")->value, "");
    EXPECT_EQ(Find(c, "X-UNKNOWN")->param("FOO"), "a:b;c");
    EXPECT_EQ(Find(c, "X-UNKNOWN")->value, "value:with:colons");
}

TEST(VCardReader, FaultsNameTheirLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t cards;
        int fileErrorLine;  // 0: none
        int cardErrorLine;  // of the first card; 0: none
    };
    const Case cases[] = {
        {"not vCard at all", "Name,Phone\nИванов,123\n", 0, 1, 0},
        {"text between cards",
         "BEGIN:VCARD\nFN:a\nEND:VCARD\njunk\nBEGIN:VCARD\nFN:b\nEND:VCARD\n",
         2,
         4,
         0},
        {"no END", "BEGIN:VCARD\nFN:a\n", 1, 0, 1},
        {"BEGIN before END", "\nBEGIN:VCARD\nFN:a\nBEGIN:VCARD\nFN:b\nEND:VCARD\n", 2, 0, 2},
        {"a line without a colon is skipped, not a fault",
         "BEGIN:VCARD\nFN:a\nno colon here\nEND:VCARD\n",
         1,
         0,
         0},
        {"empty file", "", 0, 0, 0},
        {"only blank lines", "\r\n\r\n  \r\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const File f = Read(c.text);
        EXPECT_EQ(f.cards.size(), c.cards);
        EXPECT_EQ(f.errorLine, c.fileErrorLine);
        EXPECT_EQ(f.error.empty(), c.fileErrorLine == 0);
        if (!f.cards.empty()) {
            EXPECT_EQ(f.cards[0].errorLine, c.cardErrorLine);
            EXPECT_EQ(f.cards[0].error.empty(), c.cardErrorLine == 0);
        }
    }
    // The second card after a fault is read as its own.
    const File f = Read(cases[3].text);
    EXPECT_EQ(f.cards[1].error, "");
    EXPECT_EQ(f.cards[1].number, 2);
    EXPECT_EQ(f.cards[1].line, 4);
}

TEST(VCardReader, OddLinesAreSkippedOrJoinedAndTheCardKept)
{
    // The card around each line is "BEGIN:VCARD", "FN:a", the lines, then
    // "TEL:1" and "END:VCARD": each case reads the TEL after the odd lines.
    struct Case {
        const char* what;
        std::string lines;
        const char* property;  // read from the lines, with its value
        const char* value;
        std::vector<int> skipped;  // the lines left out
    };
    const Case cases[] = {
        {"a comment", "# exported by a phone\n", nullptr, nullptr, {3}},
        {"text without a colon", "просто текст\n", nullptr, nullptr, {3}},
        {"a line that begins with a colon", ":value\n", nullptr, nullptr, {3}},
        {"Android's address continued after a backslash",
         "ADR;HOME:;;ул. Ленина 5\\\nкв. 2;Казань;;;\n",
         "ADR",
         ";;ул. Ленина 5\\nкв. 2;Казань;;;",
         {}},
        {"continued twice", "NOTE:a\\\nb\\\nc\n", "NOTE", "a\\nb\\nc", {}},
        {"an escaped backslash at the end continues nothing",
         "NOTE:C:\\\\\nне свойство\n",
         "NOTE",
         "C:\\\\",
         {4}},
        {"a fold right after a backslash is a fold", "NOTE:a\\\n ,b\n", "NOTE", "a\\,b", {}},
        {"a backslash before a property ends the value",
         "NOTE:C:\\dir\\\n",
         "NOTE",
         "C:\\dir\\",
         {}},
        {"a soft break, an empty line, then the rest of the value",
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=D0=9F=D1=91=\n\n=D1=82=D1=80\n",
         "NOTE",
         "Пётр",
         {}},
        {"a soft break and an empty line at the end of the value",
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=D0=9F=D1=91=\n\n",
         "NOTE",
         "Пё",
         {}},
    };
    for (const Case& c : cases) {
        for (const std::string eol : {"\n", "\r\n"}) {
            SCOPED_TRACE(testing::Message() << c.what << ", eol " << eol.size());
            std::string text = "BEGIN:VCARD\nFN:a\n" + c.lines + "TEL:1\nEND:VCARD\n";
            for (auto at = text.find('\n'); eol.size() == 2 && at != std::string::npos;
                 at = text.find('\n', at + 2))
                text.insert(at, "\r");
            const File f = Read(text);
            EXPECT_EQ(f.error, "");
            ASSERT_EQ(f.cards.size(), 1u);
            const Card& card = f.cards[0];
            EXPECT_EQ(card.error, "");
            std::vector<int> skipped;
            for (const SkippedLine& line : card.skipped)
                skipped.push_back(line.line);
            EXPECT_EQ(skipped, c.skipped);
            if (c.property) {
                ASSERT_NE(Find(card, c.property), nullptr);
                EXPECT_EQ(Find(card, c.property)->value, c.value);
                EXPECT_EQ(Find(card, c.property)->line, 3);
            }
            ASSERT_NE(Find(card, "TEL"), nullptr);
            EXPECT_EQ(Find(card, "TEL")->value, "1");
            EXPECT_EQ(Find(card, "FN")->value, "a");
        }
    }
    // A comment between the cards is left out as well, and told.
    const File f = Read("# contacts\nBEGIN:VCARD\nFN:a\nEND:VCARD\n# end\n");
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.cards.size(), 1u);
    ASSERT_EQ(f.skipped.size(), 2u);
    EXPECT_EQ(f.skipped[0].line, 1);
    EXPECT_EQ(f.skipped[1].line, 5);
    EXPECT_EQ(f.skipped[1].why, "комментарий");
}

TEST(VCardReader, ComponentsAndEscapes)
{
    EXPECT_EQ(SplitComponents("a\\;b;c\\,d;;e\\\\;"),
              (std::vector<std::string>{"a;b", "c,d", "", "e\\", ""}));
    EXPECT_EQ(SplitComponents("Аня,Анечка\\,Нюра", ','),
              (std::vector<std::string>{"Аня", "Анечка,Нюра"}));
    EXPECT_EQ(Unescape("a\\nb\\Nc\\:d\\"), "a\nb\nc:d\\");
}

TEST(VCardReader, ArbitraryBytesNeverBreakIt)
{
    // Every prefix of a file with cut quoted-printable, an unclosed quote in
    // the parameters and every byte value: no crash, no hang, and the lines
    // stay within the file.
    std::string text =
        "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=D0=\r\n=9F=\r\nFN;\"x:\r\n"
        " y\"\r\nPHOTO;ENCODING=b:AAA\r\nEND:VCARD\r\n";
    for (int b = 0; b < 256; ++b)
        text += static_cast<char>(b);
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const File f = Read(std::string_view(text).substr(0, n));
        for (const Card& c : f.cards) {
            for (const Property& p : c.properties)
                EXPECT_LE(p.line, 12);
        }
    }
}

TEST(VCardReader, ACardOfEndlessPropertiesKeepsNoMoreThanItsLimit)
{
    // A card that never gets to its END keeps taking properties: past the
    // limit they are counted as a fault of the card, not kept. The card
    // after it is read as usual.
    std::string text = "BEGIN:VCARD\nFN:a\n";
    for (std::size_t i = 0; i < kMaxProperties + 50; ++i)
        text += "NOTE:x\n";
    text += "END:VCARD\nBEGIN:VCARD\nFN:b\nEND:VCARD\n";
    Reader reader(text);
    Card card;
    ASSERT_TRUE(reader.next(card));
    EXPECT_EQ(card.properties.size(), kMaxProperties);
    EXPECT_EQ(card.error, "слишком много свойств в карточке (больше 10000)");
    EXPECT_EQ(card.errorLine, static_cast<int>(kMaxProperties) + 2);
    ASSERT_TRUE(reader.next(card));
    EXPECT_EQ(card.error, "");
    EXPECT_EQ(card.properties.size(), 1u);
    EXPECT_FALSE(reader.next(card));
    EXPECT_EQ(reader.error(), "");
}
