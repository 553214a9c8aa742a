#include "sync/SyncEngine.h"

#include "base/File.h"
#include "base/ProgramFiles.h"
#include "store/Book.h"
#include "sync/CardPatch.h"
#include "sync/EntryMerge.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

namespace kestovar::sync {

namespace {

// The UID of the card made for an entry: its identity, so that a card made
// by a sync that was interrupted is found again by the next one.
std::string UidOf(const EntryKey& key)
{
    return UidText(key);
}

std::optional<EntryKey> KeyOfUid(std::string_view uid)
{
    if (uid.starts_with("urn:uuid:"))
        uid.remove_prefix(9);
    std::string hex;
    for (char c : uid)
        if (c != '-')
            hex += c;
    const std::optional<EntryKey> key = ParseIdText(hex);
    if (!key)
        return std::nullopt;
    return UidText(*key) == uid ? key : std::nullopt;
}

// The entry of remaking whose key is the UID of a card, if any.
std::map<EntryKey, std::size_t>::iterator RemadeFor(const std::string& card,
                                                    std::map<EntryKey, std::size_t>& remaking)
{
    if (const auto uid = CardUid(card))
        if (const auto key = KeyOfUid(*uid))
            return remaking.find(*key);
    return remaking.end();
}

// Entries are the same for the sync when their texts are and their
// birthdays: both unknown, or the same known date.
bool SameEntry(const Entry& a, const Entry& b)
{
    for (int f = 0; f < kFieldCount; ++f)
        if (a.text(static_cast<Field>(f)) != b.text(static_cast<Field>(f)))
            return false;
    return a.BirthdayKnown == b.BirthdayKnown && (!a.BirthdayKnown || a.Birthday == b.Birthday);
}

// What the first sync takes for the same person on both sides, as the
// import does: the same name and telephones.
std::string PersonKey(const Entry& e)
{
    return e.FIO + '\n' + e.Phone1 + '\n' + e.Phone2 + '\n' + e.Phone3;
}

// What the book held at the last sync, as far as the user changed it: a
// field that now holds the card's last value as the book's widths take it
// (after a rebuild with narrower fields, say) was not changed by the user,
// and the cut value must not go back to the card.
Entry BookBase(const SyncedPair& p, const Entry& now, const BookHeader& header)
{
    if (SameEntry(now, p.local))
        return p.local;
    Entry base = p.local;
    const Entry held = FitEntry(p.remote, header);
    for (int f = 0; f < kFieldCount; ++f) {
        const auto field = static_cast<Field>(f);
        if (now.text(field) == held.text(field))
            base.text(field) = now.text(field);
    }
    return base;
}

// An entry's texts and birthday as one key, for finding it by them.
std::string EntryTexts(const Entry& e)
{
    std::string key;
    for (int f = 0; f < kFieldCount; ++f) {
        key += e.text(static_cast<Field>(f));
        key += '\0';
    }
    if (e.BirthdayKnown)
        key += std::to_string(e.Birthday.Year) + '-' + std::to_string(e.Birthday.Month) + '-' +
               std::to_string(e.Birthday.Day);
    return key;
}

std::string NameOf(const Entry& utf8)
{
    return utf8.FIO.empty() ? "(без имени)" : utf8.FIO;
}

}  // namespace

// One entry or card and what the sync does with it.
struct Work {
    std::optional<SyncedPair> old;  // the pair of the last sync, if any
    std::optional<EntryKey> key;    // the entry in the book, once there is one
    std::string href;
    std::string etag;  // the card's version that the server change applies to
    std::string card;  // the card's text as fetched, "" when not fetched

    enum class BookOp { None, Add, Edit, Remove } bookOp = BookOp::None;
    Entry bookBefore;  // as read in step 1
    Entry bookBase;    // the base of the book's side in the merge (BookBase)
    Entry bookAfter;

    enum class ServerOp { None, Create, Update, Delete } serverOp = ServerOp::None;
    std::string newCard;

    // What the pair becomes; nothing when it leaves the state.
    bool keep = true;
    Entry syncedLocal, syncedRemote;
    bool unsettled = false;  // left as it was for the next sync
};

struct Sync::Plan {
    SyncState state;
    BookSide side;
    std::string token;
    std::vector<Work> works;
    std::vector<std::string> conflictCards;
    Summary summary;
    bool settled = true;  // every change was made: the new token may be saved
};

namespace {

struct Mapped {
    Entry utf8;
    bool ok = false;
};

Mapped MapText(const std::string& text, const Date& today)
{
    const vcard::File file = vcard::Read(text);
    if (!file.error.empty() || file.cards.size() != 1 || !file.cards[0].error.empty())
        return {};
    return {vcard::MapCard(file.cards[0], today).rec, true};
}

// A conflict that the desktop's version won: the server's card is kept
// aside and the user told.
void KeepConflict(Sync::Plan& plan, const Work& w, const std::string& how)
{
    ++plan.summary.conflicts;
    plan.conflictCards.push_back(w.card);
    plan.summary.reports.push_back("Конфликт: «" + NameOf(w.bookBefore) + "» " + how +
                                   "; оставлена версия этого компьютера, версия сервера "
                                   "сохранена в Conflicts.vcf.");
}

// The changes that the works make, or have made: none of those left for the
// next sync.
void CountWorks(Sync::Plan& plan)
{
    Summary& s = plan.summary;
    s.book = {};
    s.server = {};
    for (const Work& w : plan.works) {
        if (w.unsettled)
            continue;
        s.book.added += w.bookOp == Work::BookOp::Add;
        s.book.changed += w.bookOp == Work::BookOp::Edit;
        s.book.deleted += w.bookOp == Work::BookOp::Remove;
        s.server.added += w.serverOp == Work::ServerOp::Create;
        s.server.changed += w.serverOp == Work::ServerOp::Update;
        s.server.deleted += w.serverOp == Work::ServerOp::Delete;
    }
}

// The token was listed before this sync wrote. A server that lists the
// difference between the token's state and its own (a book kept in git)
// never names a card that this sync made and someone deleted before the
// next: it is in neither state, and its entry would stay in the book for
// good. So the token is taken again once the writes are done, when the
// server has nothing new since the first but those writes.
void TakeTokenPastOwnWrites(Remote& remote, Sync::Plan& plan)
{
    if (!plan.settled || plan.token.empty())
        return;
    std::unordered_map<std::string, std::string> written;
    std::set<std::string> deleted;
    for (const Work& w : plan.works) {
        if (w.serverOp == Work::ServerOp::Create || w.serverOp == Work::ServerOp::Update)
            written.emplace(w.href, w.etag);
        else if (w.serverOp == Work::ServerOp::Delete)
            deleted.insert(w.href);
    }
    if (written.empty() && deleted.empty())
        return;
    Remote::Listing after;
    try {
        after = remote.changes(plan.token);
    } catch (const KestovarError&) {
        return;  // the next sync lists from the first token, as before
    }
    if (after.complete || after.token.empty())
        return;
    for (const auto& [href, etag] : after.changed) {
        const auto ours = written.find(href);
        if (ours == written.end() || (!ours->second.empty() && ours->second != etag))
            return;
    }
    for (const std::string& href : after.removed)
        if (!deleted.contains(href))
            return;
    plan.token = after.token;
}

}  // namespace

BookSide ReadBookSide(Book& book, bool dryRun)
{
    BookSide side;
    side.header = book.header();
    const std::vector<EntryId> ids = book.entryIds(!dryRun);
    side.entries.reserve(book.size());
    for (std::size_t pos = 0; pos < book.size(); ++pos) {
        Entry e;
        book.readEntry(pos, e);
        side.entries.emplace_back(ids.at(book.recordAt(pos)), std::move(e));
    }
    return side;
}

Sync::Sync(std::string programFolder, std::string bookUrl, Remote& remote, SyncOptions options)
    : folder_(std::move(programFolder)),
      bookUrl_(std::move(bookUrl)),
      remote_(remote),
      options_(options)
{
}

Sync::~Sync() = default;

const Summary& Sync::prepare(const BookSide& side)
{
    plan_ = std::make_unique<Plan>();
    Plan& plan = *plan_;
    plan.side = side;
    plan.state = LoadSyncState(folder_);
    if (plan.state.bookUrl != bookUrl_)
        plan.state = SyncState{bookUrl_, "", {}};
    const BookHeader& header = side.header;
    const Date today = options_.today;

    // The book now, by identity.
    std::map<EntryKey, const Entry*> inBook;
    for (const auto& [key, e] : side.entries)
        inBook.emplace(key, &e);

    // The server's changes since the last sync.
    const Remote::Listing listing = remote_.changes(plan.state.token);
    plan.token = listing.token;
    std::unordered_map<std::string, std::string> listed(listing.changed.begin(),
                                                        listing.changed.end());
    std::set<std::string> removed(listing.removed.begin(), listing.removed.end());

    std::unordered_map<std::string, std::size_t> pairOfHref;
    std::set<EntryKey> paired;
    for (std::size_t i = 0; i < plan.state.pairs.size(); ++i) {
        pairOfHref.emplace(plan.state.pairs[i].href, i);
        paired.insert(plan.state.pairs[i].entry);
    }
    if (listing.complete)
        for (const SyncedPair& p : plan.state.pairs)
            if (!listed.contains(p.href))
                removed.insert(p.href);

    // Entries new in the book, by their texts; a pair whose entry lost its
    // identity (its identity file went missing) finds it again by them.
    std::vector<std::pair<EntryKey, const Entry*>> newInBook;
    for (const auto& [key, e] : side.entries)
        if (!paired.contains(key))
            newInBook.emplace_back(key, &e);
    std::vector<bool> taken(newInBook.size(), false);
    std::unordered_multimap<std::string, std::size_t> newByTexts;
    for (std::size_t i = 0; i < newInBook.size(); ++i)
        newByTexts.emplace(EntryTexts(*newInBook[i].second), i);
    auto takeByTexts = [&](const Entry& e) -> std::optional<std::size_t> {
        for (auto [it, end] = newByTexts.equal_range(EntryTexts(e)); it != end; ++it)
            if (!taken[it->second] && SameEntry(*newInBook[it->second].second, e)) {
                taken[it->second] = true;
                return it->second;
            }
        return std::nullopt;
    };

    // What must be fetched: changed cards, and the cards of changed entries.
    std::vector<std::string> toFetch;
    std::set<std::string> asked;
    auto remoteChanged = [&](const SyncedPair& p) {
        const auto it = listed.find(p.href);
        return it != listed.end() && (p.etag.empty() || it->second != p.etag);
    };
    for (SyncedPair& p : plan.state.pairs) {
        if (!inBook.contains(p.entry))
            if (const auto again = takeByTexts(p.local))
                p.entry = newInBook[*again].first;
        if (removed.contains(p.href))
            continue;
        const auto here = inBook.find(p.entry);
        const bool bookChanged =
            here != inBook.end() && !SameEntry(*here->second, BookBase(p, *here->second, header));
        if (remoteChanged(p) || bookChanged) {
            toFetch.push_back(p.href);
            asked.insert(p.href);
        }
    }
    for (const auto& [href, etag] : listing.changed)
        if (!pairOfHref.contains(href) && !removed.contains(href))
            toFetch.push_back(href);

    std::unordered_map<std::string, Remote::Card> fetched;
    if (!toFetch.empty())
        for (Remote::Card& c : remote_.fetch(toFetch))
            fetched.emplace(c.href, std::move(c));

    // The pairs of the last sync.
    for (const SyncedPair& p : plan.state.pairs) {
        Work w;
        w.old = p;
        w.href = p.href;
        w.etag = p.etag;
        w.syncedLocal = p.local;
        w.syncedRemote = p.remote;
        const auto here = inBook.find(p.entry);
        if (here != inBook.end()) {
            w.key = p.entry;
            w.bookBefore = *here->second;
        }
        const auto card = fetched.find(p.href);
        // A card asked for and not found was removed since the listing.
        const bool gone =
            removed.contains(p.href) || (card == fetched.end() && asked.contains(p.href));
        Entry remoteNow = p.remote;
        if (card != fetched.end()) {
            w.etag = card->second.etag;
            w.card = card->second.text;
            const Mapped m = MapText(w.card, today);
            if (!m.ok) {
                plan.summary.reports.push_back("Карточку " + p.href +
                                               " на сервере не удалось прочитать; она пропущена.");
                w.unsettled = true;
                plan.settled = false;
                plan.works.push_back(std::move(w));
                continue;
            }
            remoteNow = m.utf8;
        } else if (const auto l = listed.find(p.href); l != listed.end()) {
            w.etag = l->second;
        }
        if (w.key)
            w.bookBase = BookBase(p, w.bookBefore, header);
        const bool bookChanged = w.key && !SameEntry(w.bookBefore, w.bookBase);
        const bool serverChanged = !SameEntry(remoteNow, p.remote);

        if (!w.key && gone) {
            w.keep = false;  // deleted on both sides
        } else if (!w.key) {
            if (serverChanged) {
                // An edit on the server wins over the deletion in the book.
                const Entry fitted = FitEntry(remoteNow, header);
                w.syncedLocal = fitted;
                w.syncedRemote = remoteNow;
                // A sync cut short before it saved the state may have
                // brought the entry back already.
                const auto back =
                    std::find_if(newInBook.begin(), newInBook.end(), [&](const auto& n) {
                        return SameEntry(*n.second, fitted);
                    });
                if (back != newInBook.end()) {
                    w.key = back->first;
                    w.bookBefore = *back->second;
                    newInBook.erase(back);
                } else {
                    w.bookOp = Work::BookOp::Add;
                    w.bookAfter = fitted;
                }
            } else {
                w.serverOp = Work::ServerOp::Delete;
                w.keep = false;
            }
        } else if (gone) {
            if (bookChanged) {
                // An edit in the book wins over the deletion on the server.
                w.serverOp = Work::ServerOp::Create;
                w.href = remote_.hrefFor(UidOf(*w.key));
                w.newCard = NewCard(w.bookBefore, UidOf(*w.key));
                w.syncedLocal = w.bookBefore;
                const Mapped m = MapText(w.newCard, today);
                w.syncedRemote = m.utf8;
            } else {
                w.bookOp = Work::BookOp::Remove;
                w.keep = false;
            }
        } else if (bookChanged || serverChanged) {
            const MergeResult merge =
                MergeEntry(w.bookBase, p.remote, w.bookBefore, remoteNow, header);
            if (merge.conflictFields != 0)
                KeepConflict(plan, w, "изменена и здесь, и на сервере");
            Entry local = merge.local;
            Entry remote = remoteNow;
            if (merge.cardFields != 0) {
                w.serverOp = Work::ServerOp::Update;
                w.newCard = PatchCard(w.card, merge.cardValues, merge.cardFields);
                const Mapped m = MapText(w.newCard, today);
                remote = m.utf8;
                // What the patched card says, as the book holds it: a field
                // emptied may let the next telephone move up.
                local = FitEntry(remote, header);
                for (int f = 0; f < kFieldCount; ++f) {
                    const auto field = static_cast<Field>(f);
                    if (!((merge.cardFields >> f) & 1u) && !((merge.conflictFields >> f) & 1u) &&
                        FitEntry(remoteNow, header).text(field) == merge.local.text(field))
                        local.text(field) = merge.local.text(field);
                }
            }
            if (!SameEntry(local, w.bookBefore)) {
                w.bookOp = Work::BookOp::Edit;
                w.bookAfter = local;
            }
            w.syncedLocal = local;
            w.syncedRemote = remote;
        } else {
            w.syncedRemote = remoteNow;  // e.g. a photo changed: nothing for the book
        }
        plan.works.push_back(std::move(w));
    }

    // Cards new on the server: the book's own from an interrupted sync (by
    // UID), an entry with the same texts, or the same person on the first
    // sync; otherwise new entries.
    std::map<EntryKey, std::size_t> newByKey;
    std::multimap<std::string, std::size_t> newByPerson;
    for (std::size_t i = 0; i < newInBook.size(); ++i) {
        newByKey.emplace(newInBook[i].first, i);
        newByPerson.emplace(PersonKey(*newInBook[i].second), i);
    }
    // Entries whose card went while they changed, to have their cards made
    // again: a sync cut short may have made them already.
    std::map<EntryKey, std::size_t> remaking;
    for (std::size_t i = 0; i < plan.works.size(); ++i)
        if (plan.works[i].serverOp == Work::ServerOp::Create)
            remaking.emplace(*plan.works[i].key, i);
    for (const auto& [href, etag] : listing.changed) {
        if (pairOfHref.contains(href) || removed.contains(href))
            continue;
        const auto card = fetched.find(href);
        if (card == fetched.end())
            continue;  // gone since the listing
        const Mapped m = MapText(card->second.text, today);
        if (!m.ok) {
            plan.summary.reports.push_back("Карточку " + href +
                                           " на сервере не удалось прочитать; она пропущена.");
            plan.settled = false;  // looked at again next time
            continue;
        }
        if (const auto again = RemadeFor(card->second.text, remaking); again != remaking.end()) {
            // That card: the entry takes it, and it takes what changed in the
            // book since it was made.
            Work& r = plan.works[again->second];
            remaking.erase(again);
            r.href = href;
            r.etag = card->second.etag;
            r.card = card->second.text;
            r.serverOp = Work::ServerOp::None;
            r.syncedRemote = m.utf8;
            const MergeResult merge =
                MergeEntry(FitEntry(m.utf8, header), m.utf8, r.bookBefore, m.utf8, header);
            if (merge.cardFields != 0) {
                r.serverOp = Work::ServerOp::Update;
                r.newCard = PatchCard(r.card, merge.cardValues, merge.cardFields);
                r.syncedRemote = MapText(r.newCard, today).utf8;
            }
            continue;
        }
        Work w;
        w.href = href;
        w.etag = card->second.etag;
        w.card = card->second.text;
        const Entry fitted = FitEntry(m.utf8, header);
        std::optional<std::size_t> match;
        if (const auto uid = CardUid(w.card))
            if (const auto key = KeyOfUid(*uid))
                if (const auto it = newByKey.find(*key); it != newByKey.end() && !taken[it->second])
                    match = it->second;
        if (!match)
            match = takeByTexts(fitted);
        if (!match)
            for (auto [it, end] = newByPerson.equal_range(PersonKey(fitted)); it != end && !match;
                 ++it)
                if (!taken[it->second])
                    match = it->second;

        if (!match) {
            w.bookOp = Work::BookOp::Add;
            w.bookAfter = fitted;
            w.syncedLocal = fitted;
            w.syncedRemote = m.utf8;
            plan.works.push_back(std::move(w));
            continue;
        }
        taken[*match] = true;
        w.key = newInBook[*match].first;
        w.bookBefore = *newInBook[*match].second;
        // The same person on both sides with no common past: what either
        // side lacks it takes from the other, and where both hold something
        // different the desktop wins and the server's card is kept aside.
        Entry base = w.bookBefore;
        Entry remoteBase = m.utf8;
        bool differs = false;
        for (int f = 0; f < kFieldCount; ++f) {
            const auto field = static_cast<Field>(f);
            if (w.bookBefore.text(field).empty())
                remoteBase.text(field).clear();  // the server's value comes in
            else if (fitted.text(field) != w.bookBefore.text(field))
                differs = differs || !fitted.text(field).empty();
        }
        if (!w.bookBefore.BirthdayKnown && m.utf8.BirthdayKnown)
            remoteBase.BirthdayKnown = false;
        const MergeResult merge = MergeEntry(base, remoteBase, w.bookBefore, m.utf8, header);
        if (differs)
            KeepConflict(plan, w, "есть и здесь, и на сервере с разными данными");
        Entry remote = m.utf8;
        if (merge.cardFields != 0) {
            w.serverOp = Work::ServerOp::Update;
            w.newCard = PatchCard(w.card, merge.cardValues, merge.cardFields);
            remote = MapText(w.newCard, today).utf8;
        }
        if (!SameEntry(merge.local, w.bookBefore)) {
            w.bookOp = Work::BookOp::Edit;
            w.bookAfter = merge.local;
        }
        w.syncedLocal = merge.local;
        w.syncedRemote = remote;
        plan.works.push_back(std::move(w));
    }

    // Entries new in the book get cards of their own.
    for (std::size_t i = 0; i < newInBook.size(); ++i) {
        if (taken[i])
            continue;
        Work w;
        w.key = newInBook[i].first;
        w.bookBefore = *newInBook[i].second;
        w.serverOp = Work::ServerOp::Create;
        w.href = remote_.hrefFor(UidOf(*w.key));
        w.newCard = NewCard(w.bookBefore, UidOf(*w.key));
        w.syncedLocal = w.bookBefore;
        w.syncedRemote = MapText(w.newCard, today).utf8;
        plan.works.push_back(std::move(w));
    }

    CountWorks(plan);
    const Summary& s = plan.summary;
    if (!options_.force) {
        const std::size_t cards = plan.state.pairs.size();
        auto tooMany = [](std::size_t deleted, std::size_t of) {
            return of >= 10 && deleted * 2 > of;
        };
        if (tooMany(s.book.deleted, side.entries.size()) || tooMany(s.server.deleted, cards))
            throw MassDeletionError(
                "Синхронизация удалила бы " + std::to_string(s.book.deleted) + " из " +
                std::to_string(side.entries.size()) + " записей книги и " +
                std::to_string(s.server.deleted) + " из " + std::to_string(cards) +
                " карточек на сервере. Ничего не изменено. Если так и задумано, "
                "подтвердите удаление (kestovar-sync --force).");
    }
    return plan.summary;
}

void Sync::push()
{
    Plan& plan = *plan_;
    if (!plan.conflictCards.empty()) {
        const std::string path = ProgramFiles(folder_).syncConflicts();
        std::error_code absent;
        const bool exists = std::filesystem::exists(path, absent);
        ByteFile file(path, exists ? ByteFile::Mode::ReadWrite : ByteFile::Mode::Create);
        file.seek(file.size());
        for (const std::string& card : plan.conflictCards)
            file.write(card.data(), card.size());
        file.flush();
    }
    const Date today = options_.today;
    for (Work& w : plan.works) {
        if (w.serverOp == Work::ServerOp::None)
            continue;
        std::string etag;
        Remote::Outcome outcome = Remote::Outcome::Done;
        switch (w.serverOp) {
        case Work::ServerOp::Create:
            outcome = remote_.put(w.href, w.newCard, std::nullopt, etag);
            break;
        case Work::ServerOp::Update:
            outcome = remote_.put(w.href, w.newCard, w.etag, etag);
            if (outcome == Remote::Outcome::PreconditionFailed) {
                // Changed on the server since it was fetched: merge once more.
                const std::vector<Remote::Card> again = remote_.fetch({w.href});
                const Mapped m = again.empty() ? Mapped{} : MapText(again[0].text, today);
                if (m.ok && w.old) {
                    const MergeResult merge = MergeEntry(
                        w.old->local, w.old->remote, w.bookBefore, m.utf8, plan.side.header);
                    w.newCard = PatchCard(again[0].text, merge.cardValues, merge.cardFields);
                    outcome = remote_.put(w.href, w.newCard, again[0].etag, etag);
                    if (outcome == Remote::Outcome::Done) {
                        w.syncedRemote = MapText(w.newCard, today).utf8;
                        w.syncedLocal = merge.local;
                        w.bookAfter = merge.local;
                        w.bookOp = SameEntry(merge.local, w.bookBefore) ? Work::BookOp::None
                                                                        : Work::BookOp::Edit;
                    }
                }
            }
            break;
        case Work::ServerOp::Delete:
            outcome = remote_.remove(w.href, w.etag);
            if (outcome == Remote::Outcome::Gone)
                outcome = Remote::Outcome::Done;
            break;
        case Work::ServerOp::None: break;
        }
        if (outcome == Remote::Outcome::Done) {
            w.etag = etag;
            continue;
        }
        if (outcome == Remote::Outcome::Rejected)
            plan.summary.reports.push_back(etag);
        // Left for the next sync, which sees the server's change.
        w.unsettled = true;
        plan.settled = false;
        w.bookOp = Work::BookOp::None;
    }
    TakeTokenPastOwnWrites(remote_, plan);
}

const Summary& Sync::applyToBook(Book& book)
{
    Plan& plan = *plan_;
    // The ids are read (a pass over the whole book) only when an entry is
    // to be found by them.
    const bool findsEntries = std::any_of(plan.works.begin(), plan.works.end(), [](const Work& w) {
        return !w.unsettled && (w.bookOp == Work::BookOp::Edit || w.bookOp == Work::BookOp::Remove);
    });
    std::vector<EntryId> ids = findsEntries ? book.entryIds() : std::vector<EntryId>{};
    auto positionOf = [&](const EntryKey& key) -> std::optional<std::size_t> {
        const auto rec = std::find(ids.begin(), ids.end(), key);
        if (rec == ids.end())
            return std::nullopt;
        const auto recNo = static_cast<std::uint16_t>(rec - ids.begin());
        const auto& index = book.index();
        const auto pos = std::find(index.begin(), index.end(), recNo);
        return static_cast<std::size_t>(pos - index.begin());
    };
    // An entry the user changed since it was read is left for the next sync.
    auto stillAsRead = [&](Work& w) -> std::optional<std::size_t> {
        const auto pos = positionOf(*w.key);
        if (pos) {
            Entry now;
            book.readEntry(*pos, now);
            if (SameEntry(now, w.bookBefore))
                return pos;
        }
        w.unsettled = true;
        plan.settled = false;
        return std::nullopt;
    };

    std::vector<Entry> adds;
    std::vector<Work*> added;
    for (Work& w : plan.works) {
        if (w.unsettled)
            continue;
        if (w.bookOp == Work::BookOp::Edit) {
            if (const auto pos = stillAsRead(w))
                book.edit(*pos, w.bookAfter);
        } else if (w.bookOp == Work::BookOp::Remove) {
            if (const auto pos = stillAsRead(w)) {
                const std::uint16_t freed = book.recordAt(*pos);
                book.remove(*pos);
                // The last record moved into the freed one.
                ids[freed] = ids.back();
                ids.pop_back();
            }
        } else if (w.bookOp == Work::BookOp::Add) {
            adds.push_back(w.bookAfter);
            added.push_back(&w);
        }
    }
    if (!adds.empty()) {
        const std::size_t before = book.size();
        book.importBatch(adds);
        ids = book.entryIds();
        for (std::size_t i = 0; i < added.size(); ++i)
            added[i]->key = ids.at(before + i);
    }

    SyncState next;
    next.bookUrl = bookUrl_;
    next.token = plan.settled ? plan.token : plan.state.token;
    for (const Work& w : plan.works) {
        if (w.unsettled) {
            if (w.old)
                next.pairs.push_back(*w.old);
            continue;
        }
        if (!w.keep || !w.key)
            continue;
        next.pairs.push_back({*w.key, w.href, w.etag, w.syncedLocal, w.syncedRemote});
    }
    if (next != plan.state)
        SaveSyncState(folder_, next);
    CountWorks(plan);
    return plan.summary;
}

std::string SummaryText(const Summary& s, bool dryRun)
{
    auto side = [](const Counts& c) {
        return "добавлено " + std::to_string(c.added) + ", изменено " + std::to_string(c.changed) +
               ", удалено " + std::to_string(c.deleted);
    };
    std::string text = dryRun ? "Синхронизация сделала бы (ничего не изменено):\n" : "";
    text += "На этом компьютере: " + side(s.book) + ".\n";
    text += "На сервере: " + side(s.server) + ".\n";
    text += "Конфликтов: " + std::to_string(s.conflicts) + ".\n";
    for (const std::string& r : s.reports)
        text += r + "\n";
    return text;
}

Summary SyncBook(const std::string& programFolder, const std::string& bookUrl, Remote& remote,
                 Book& book, const SyncOptions& options, bool dryRun)
{
    Sync sync(programFolder, bookUrl, remote, options);
    const Summary planned = sync.prepare(ReadBookSide(book, dryRun));
    if (dryRun)
        return planned;
    sync.push();
    return sync.applyToBook(book);
}

}  // namespace kestovar::sync
