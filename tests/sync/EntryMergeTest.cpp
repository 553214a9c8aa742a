// The three-way merge of an entry with its card: which side takes which
// field, and that the book and the card agree afterwards.

#include "sync/EntryMerge.h"

#include "sync/CardPatch.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kestovar;
using namespace kestovar::sync;

namespace {

const Date kNoBirthday{2001, 1, 1};
const BookHeader kHeader = BookHeader::NewBook();

Entry Base()
{
    Entry e;
    e.FIO = "Петров Иван";
    e.Phone1 = "111";
    e.Adress = "Москва";
    e.Email = "ivan@example.ru";
    e.Birthday = {1980, 3, 15};
    e.BirthdayKnown = true;
    return e;
}

std::string Repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// 300 letters that code page 1251 lacks, with spaces that it has.
const std::string kGreek = Repeat("Αθήνα ", 50);
// What the book holds of it: the first 99, the letters as '?'.
const std::string kGreekFitted = Repeat("????? ", 16) + "???";

Entry Mapped(std::string_view text)
{
    const vcard::File file = vcard::Read(text);
    EXPECT_EQ(file.cards.size(), 1u);
    return vcard::MapCard(file.cards.at(0), kNoBirthday).rec;
}

std::vector<std::string> Fields(const Entry& e)
{
    std::vector<std::string> out;
    for (int i = 0; i < kFieldCount; ++i)
        out.push_back(e.text(static_cast<Field>(i)));
    out.push_back((e.BirthdayKnown ? "known " : "unknown ") + std::to_string(e.Birthday.Year) +
                  "-" + std::to_string(e.Birthday.Month) + "-" + std::to_string(e.Birthday.Day));
    return out;
}

constexpr unsigned kPhone1 = FieldBit(Field::Phone1);

}  // namespace

TEST(EntryMerge, EachSideTakesWhatOnlyTheOtherChanged)
{
    using Edit = std::function<void(Entry&)>;
    struct Case {
        const char* what;
        Edit before = nullptr;  // the card at the last sync, when it was not the book's entry
        Edit card = nullptr;    // the card's change since
        Edit book = nullptr;    // the book's change since
        Edit merged = nullptr;  // what the merge makes of the book's entry; none: left as it is
        unsigned cardFields = 0;
        unsigned conflicts = 0;
    };
    const Case cases[] = {
        {.what = "nothing changed"},
        {.what = "the card's new phone",
         .card = [](Entry& e) { e.Phone1 = "222"; },
         .merged = [](Entry& e) { e.Phone1 = "222"; }},
        {.what = "the book's new phone",
         .book = [](Entry& e) { e.Phone1 = "333"; },
         .cardFields = kPhone1},
        {.what = "the same change on both sides",
         .card = [](Entry& e) { e.Phone1 = "444"; },
         .book = [](Entry& e) { e.Phone1 = "444"; }},
        {.what = "different changes: the book's wins",
         .card = [](Entry& e) { e.Phone1 = "555"; },
         .book = [](Entry& e) { e.Phone1 = "666"; },
         .cardFields = kPhone1,
         .conflicts = kPhone1},
        {.what = "each side its own fields",
         .card = [](Entry& e) { e.Email = "new@example.ru", e.Nik = "Ваня"; },
         .book = [](Entry& e) { e.URL = "ivan.example", e.FIO = "Петров Иван Сергеевич"; },
         .merged = [](Entry& e) { e.Email = "new@example.ru", e.Nik = "Ваня"; },
         .cardFields = FieldBit(Field::URL) | FieldBit(Field::FIO)},
        {.what = "a conflict among other changes",
         .card = [](Entry& e) { e.Phone1 = "1", e.Pager = "p"; },
         .book = [](Entry& e) { e.Phone1 = "2", e.Job = "j"; },
         .merged = [](Entry& e) { e.Pager = "p"; },
         .cardFields = kPhone1 | FieldBit(Field::Job),
         .conflicts = kPhone1},
        {.what = "a card's value that the book holds only fitted",
         .card = [](Entry& e) { e.Adress = kGreek; },
         .merged = [](Entry& e) { e.Adress = kGreekFitted; }},
        {.what = "a card's value cut to its field",
         .card = [](Entry& e) { e.Phone1 = "+7 (912) 345-67-89 доб. 1"; },
         .merged = [](Entry& e) { e.Phone1 = "+7 (912) 345-67"; }},
        {.what = "a fitted value unchanged since is not written back",
         .before = [](Entry& e) { e.Adress = kGreek; },
         .book = [](Entry& e) { e.Phone1 = "777"; },
         .cardFields = kPhone1},
        {.what = "a fitted value the user edited is written back",
         .before = [](Entry& e) { e.Adress = kGreek; },
         .book = [](Entry& e) { e.Adress = "Тверская, 1"; },
         .cardFields = FieldBit(Field::Adress)},
        {.what = "a change of the card that the book cannot tell apart",
         .before = [](Entry& e) { e.Adress = kGreek; },
         .card = [](Entry& e) { e.Adress = kGreek + "и ещё"; }},
        {.what = "both changed, the card's value fitted is the book's",
         .card = [](Entry& e) { e.FIO = "Πέτρος Иван"; },
         .book = [](Entry& e) { e.FIO = "?????? Иван"; }},
        {.what = "both changed, the card's value the book could not hold",
         .card = [](Entry& e) { e.FIO = "Πέτρος Иван"; },
         .book = [](Entry& e) { e.FIO = "Пётр Иван"; },
         .cardFields = FieldBit(Field::FIO),
         .conflicts = FieldBit(Field::FIO)},
        // The exact text of a field keeps its line breaks in the book.
        {.what = "control characters",
         .before = [](Entry& e) { e.Adress = "строка\nещё"; },
         .card = [](Entry& e) { e.Adress = "строка\r\nновая\x01"; },
         .merged = [](Entry& e) { e.Adress = "строка\r\nновая\x01"; }},
        {.what = "the card's new birthday",
         .card =
             [](Entry& e) {
                 e.Birthday = {1981, 4, 16};
             },
         .merged =
             [](Entry& e) {
                 e.Birthday = {1981, 4, 16};
             }},
        {.what = "the card lost the year",
         .card =
             [](Entry& e) {
                 e.BirthdayKnown = false, e.Birthday = {2000, 3, 15};
             },
         .merged =
             [](Entry& e) {
                 e.BirthdayKnown = false, e.Birthday = {2000, 3, 15};
             }},
        {.what = "the book forgot the birthday",
         .book = [](Entry& e) { e.BirthdayKnown = false; },
         .cardFields = kBirthdayBit},
        {.what = "only the dates kept with unknown birthdays differ",
         .before = [](Entry& e) { e.BirthdayKnown = false; },
         .card =
             [](Entry& e) {
                 e.Birthday = {2000, 1, 1};
             },
         .book =
             [](Entry& e) {
                 e.Birthday = {2010, 5, 5};
             }},
        {.what = "both forgot the birthday",
         .card =
             [](Entry& e) {
                 e.BirthdayKnown = false, e.Birthday = {2000, 3, 15};
             },
         .book = [](Entry& e) { e.BirthdayKnown = false; }},
        {.what = "both changed the birthday differently",
         .card =
             [](Entry& e) {
                 e.Birthday = {1981, 1, 1};
             },
         .book =
             [](Entry& e) {
                 e.Birthday = {1982, 2, 2};
             },
         .cardFields = kBirthdayBit,
         .conflicts = kBirthdayBit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry baseRemote = Base();
        if (c.before)
            c.before(baseRemote);
        const Entry baseLocal = FitEntry(baseRemote, kHeader);
        Entry local = baseLocal, remote = baseRemote;
        if (c.book)
            c.book(local);
        if (c.card)
            c.card(remote);

        const MergeResult r = MergeEntry(baseLocal, baseRemote, local, remote, kHeader);
        Entry expected = local;
        if (c.merged)
            c.merged(expected);
        EXPECT_EQ(Fields(r.local), Fields(expected));
        EXPECT_EQ(r.localChanged, c.merged != nullptr);
        EXPECT_EQ(r.cardFields, c.cardFields);
        EXPECT_EQ(r.conflictFields, c.conflicts);
        // The card takes the book's values in its fields, and keeps its own.
        Entry cardValues = remote;
        for (int i = 0; i < kFieldCount; ++i) {
            const auto f = static_cast<Field>(i);
            if (c.cardFields & FieldBit(f))
                cardValues.text(f) = local.text(f);
        }
        if (c.cardFields & kBirthdayBit)
            cardValues.Birthday = local.Birthday, cardValues.BirthdayKnown = local.BirthdayKnown;
        EXPECT_EQ(Fields(r.cardValues), Fields(cardValues));

        // The book can store what the merge gives it, and the card, patched,
        // then says what the book holds.
        EXPECT_NO_THROW(EncodeRecord(r.local, kHeader, CalcOffsets(kHeader)));
        const Entry card = Mapped(PatchCard(NewCard(remote, "u"), r.cardValues, r.cardFields));
        Entry agreed = FitEntry(card, kHeader);
        if (SameBirthday(agreed, r.local))
            agreed.Birthday = r.local.Birthday;
        EXPECT_EQ(Fields(agreed), Fields(r.local));
    }
}

TEST(EntryMerge, ACardsValuesFitTheirOwnFields)
{
    BookHeader narrow = kHeader;
    narrow.setWidths(
        {4, 3, 5, 2, 6, 1, 0, 7});  // FIO, phones, address, job, e-mail, URL, pager, nik
    Entry card;
    for (int i = 0; i < kFieldCount; ++i)
        card.text(static_cast<Field>(i)) = "абвгдежзий";
    card.Nik = "Ωμέγα-ник";
    const Entry fitted = FitEntry(card, narrow);
    EXPECT_EQ(Fields(fitted),
              (std::vector<std::string>{"абвг",
                                        "абв",
                                        "абв",
                                        "абв",
                                        "абвгд",
                                        "аб",
                                        "абвгде",
                                        "а",
                                        "",
                                        "????\?-н",
                                        Fields(card).back()}));
}
