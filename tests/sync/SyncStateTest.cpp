// The state that the last sync left in step: every part of it kept through
// the file, anything else refused as damaged with a message that says what
// to do, and its file replaced old or new, never in between.

#include "OldOrNew.h"

#include "base/ProgramFiles.h"
#include "store/IndexFile.h"
#include "support/BookBytes.h"
#include "support/TempFolder.h"
#include "sync/SyncState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kestovar;
using namespace kestovar::sync;
using booktest::ErrorOf;

const std::string kDamaged =
    "Файл состояния синхронизации Sync.state повреждён. Удалите учётную запись командой "
    "«kestovar-sync forget» и настройте её снова: книга не пострадает.";

EntryId Id(std::uint8_t first)
{
    EntryId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

// A state with every kind of value: texts of the book's code page and of
// UTF-8, bytes that are no text at all, an ETag and none, a known birthday
// and an unknown one that keeps its date.
SyncState Sample()
{
    SyncState s;
    s.bookUrl = "https://cloud.example.org/remote.php/dav/addressbooks/users/ivan/contacts/";
    s.token = "http://sabre.io/ns/sync/42";
    SyncedPair a;
    a.entry = Id(1);
    a.href = "/remote.php/dav/addressbooks/users/ivan/contacts/ivan-1.vcf";
    a.etag = "\"5f2a-1\"";
    a.local.FIO = booktest::Cp("Иванов Иван Иванович");
    a.local.Phone1 = "+7 495 123-45-67";
    a.local.Email = "ivan@example.org";
    a.local.Birthday = {1980, 2, 29};
    a.local.BirthdayKnown = true;
    a.remote = a.local;
    a.remote.FIO = "Иванов Иван Иванович";  // UTF-8, as the card has it
    a.remote.Nik = "Ваня, Иваныч";
    SyncedPair b;
    b.entry = Id(200);
    b.href = "b.vcf";
    b.local.Adress = std::string("\0\xff\r\n;,\\", 7);
    b.local.Birthday = {2026, 12, 13};  // unknown, with the day it was entered
    b.remote.Job = std::string(70000, 'j');
    s.pairs = {a, b};
    return s;
}

std::string Bytes(const SyncState& s)
{
    return EncodeSyncState(s);
}

// Every part of the state comes back as it was: changing any one of them
// makes another state, which comes back as itself.
TEST(SyncState, EveryPartIsKept)
{
    const SyncState sample = Sample();
    EXPECT_EQ(DecodeSyncState(Bytes(sample)), sample);
    EXPECT_EQ(DecodeSyncState(Bytes(SyncState{})), SyncState{});

    const struct {
        const char* what;
        std::function<void(SyncState&)> change;
    } changes[] = {
        {"book", [](SyncState& s) { s.bookUrl += "x"; }},
        {"token", [](SyncState& s) { s.token.clear(); }},
        {"no pairs", [](SyncState& s) { s.pairs.clear(); }},
        {"order of pairs", [](SyncState& s) { std::swap(s.pairs[0], s.pairs[1]); }},
        {"entry id", [](SyncState& s) { s.pairs[0].entry[15] ^= 1; }},
        {"href", [](SyncState& s) { s.pairs[1].href = "c.vcf"; }},
        {"etag", [](SyncState& s) { s.pairs[1].etag = "\"1\""; }},
        {"a local text", [](SyncState& s) { s.pairs[0].local.Pager = "1"; }},
        {"a remote text", [](SyncState& s) { s.pairs[0].remote.URL = "http://ivan.example.org"; }},
        {"a byte in a text", [](SyncState& s) { s.pairs[1].local.Adress[0] = '\1'; }},
        {"birthday known", [](SyncState& s) { s.pairs[0].local.BirthdayKnown = false; }},
        {"an unknown birthday's date", [](SyncState& s) { s.pairs[1].local.Birthday.Day = 14; }},
        {"a remote birthday's year", [](SyncState& s) { s.pairs[0].remote.Birthday.Year = 1981; }},
        {"a remote birthday's month", [](SyncState& s) { s.pairs[0].remote.Birthday.Month = 3; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        SyncState changed = Sample();
        c.change(changed);
        EXPECT_FALSE(changed == sample);
        EXPECT_EQ(DecodeSyncState(Bytes(changed)), changed);
    }
}

// Bytes with their check recomputed, as if a faulty writer had made them.
std::string Sealed(std::string body)
{
    const std::uint32_t crc =
        Crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    for (int i = 0; i < 4; ++i)
        body += static_cast<char>(crc >> (8 * i));
    return body;
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Any damage, a file cut short or grown, or a file of another kind is
// refused with the message that says how to go on; so is a file whose check
// fits but whose lengths do not, without reading past its end.
TEST(SyncState, ADamagedOrForeignFileIsRefused)
{
    const std::string good = Bytes(Sample());
    for (std::size_t i = 0; i < good.size(); i += (i < 400 ? 1 : 997)) {
        for (const unsigned char flip : {0x01, 0x80}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            ASSERT_EQ(ErrorOf([&] { DecodeSyncState(bad); }), kDamaged) << "byte " << i;
        }
    }
    for (std::size_t n = 0; n < good.size(); n += (n < 400 ? 1 : 997))
        ASSERT_EQ(ErrorOf([&] { DecodeSyncState(good.substr(0, n)); }), kDamaged) << n << " bytes";
    EXPECT_EQ(ErrorOf([&] { DecodeSyncState(good + '\0'); }), kDamaged);

    const std::string body = good.substr(0, good.size() - 4);
    const std::size_t urlAt = 8, tokenAt = urlAt + 4 + Sample().bookUrl.size(),
                      countAt = tokenAt + 4 + Sample().token.size();
    std::string countTooHigh = body, countHuge = body, urlPastEnd = body, urlHuge = body;
    PutU32(countTooHigh, countAt, 3);
    PutU32(countHuge, countAt, 0xFFFFFFFFu);
    PutU32(urlPastEnd, urlAt, static_cast<std::uint32_t>(body.size()));
    PutU32(urlHuge, urlAt, 0xFFFFFFFFu);
    std::string newerVersion = body;
    newerVersion[7] = 2;
    const struct {
        const char* what;
        std::string bytes;
    } foreign[] = {
        {"empty", ""},
        {"the name alone", std::string("KSYNC\0\0\1", 8)},
        {"a book", booktest::BookBytes({}, {booktest::Named("Иванов")})},
        {"a card", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов\r\nEND:VCARD\r\n"},
        {"another version", Sealed(newerVersion)},
        {"more pairs than it holds", Sealed(countTooHigh)},
        {"pairs without end", Sealed(countHuge)},
        {"a text past the end", Sealed(urlPastEnd)},
        {"a text of 4 GB", Sealed(urlHuge)},
        {"bytes after the last pair", Sealed(body + "x")},
    };
    for (const auto& f : foreign) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(ErrorOf([&] { DecodeSyncState(f.bytes); }), kDamaged);
    }
}

// The file: none is an empty state, a damaged one is refused, and a save
// replaces it whole.
TEST(SyncState, TheFileIsReplacedWhole)
{
    test::TempFolder folder;
    const std::string path = ProgramFiles(folder.path()).syncState();
    EXPECT_EQ(LoadSyncState(folder.path()), SyncState{});
    EXPECT_TRUE(folder.entries().empty());

    SaveSyncState(folder.path(), Sample());
    EXPECT_EQ(LoadSyncState(folder.path()), Sample());
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"Sync.state"});
    booktest::WriteFile(path, booktest::ReadFile(path).substr(1));
    EXPECT_EQ(ErrorOf([&] { LoadSyncState(folder.path()); }), kDamaged);

    SyncState next = Sample();
    next.token = "http://sabre.io/ns/sync/43";
    next.pairs.pop_back();
    synctest::ExpectOldOrNewAfterEveryFailure(
        [&] { SaveSyncState(folder.path(), Sample()); },
        [&] { SaveSyncState(folder.path(), next); },
        [&]() -> std::string {
            try {
                const SyncState now = LoadSyncState(folder.path());
                return now == Sample() ? "old" : now == next ? "new" : "another state";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
}

}  // namespace
