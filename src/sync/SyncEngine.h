#pragma once
// One two-way sync of the book with an address book on a CardDAV server.
//
// It runs in three steps, so that a window can keep the network off its own
// thread and still change the book only there, through the book it has open:
//   1. ReadBookSide (the book's thread): every entry with its identity;
//   2. Sync::prepare and Sync::push (any thread, no book): the server's
//      changes since the last sync fetched, each entry merged field by field
//      against the last synced state, and the server changed;
//   3. Sync::applyToBook (the book's thread): the book changed, then the
//      new state saved.
// The server is changed before the book and the state is saved last, so an
// interruption at any point leaves a state that claims nothing that did not
// happen: the next sync sees both sides changed alike and takes them as
// agreed, finds its own new cards by their UID and the book's new entries by
// their texts, and makes no duplicate.

#include "base/Errors.h"
#include "store/BookFormat.h"
#include "sync/SyncState.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestovar {
class Book;
}

namespace kestovar::sync {

// The server's side, as the sync needs it (DavClient behind it; tests may
// put a fake in its place).
class Remote {
public:
    virtual ~Remote() = default;

    struct Listing {
        std::vector<std::pair<std::string, std::string>> changed;  // href, etag
        std::vector<std::string> removed;
        std::string token;
        // Every card of the book is in changed: what is not there is gone.
        bool complete = false;
    };
    struct Card {
        std::string href, etag, text;
    };
    // Gone: no such card. Rejected: the server would not store this card
    // (its size, its content); the others are not concerned.
    enum class Outcome { Done, PreconditionFailed, Gone, Rejected };

    virtual Listing changes(const std::string& token) = 0;
    // The cards that still exist, in any order.
    virtual std::vector<Card> fetch(const std::vector<std::string>& hrefs) = 0;
    // Writes a card: with ifMatch only over that version, without only when
    // there is none yet. Done brings the new ETag in etag, "" when the
    // server gives none; Rejected brings the server's reason.
    virtual Outcome put(const std::string& href, const std::string& text,
                        const std::optional<std::string>& ifMatch, std::string& etag) = 0;
    virtual Outcome remove(const std::string& href, const std::string& etag) = 0;
    // Where a new card of that UID goes.
    virtual std::string hrefFor(const std::string& uid) = 0;
};

struct BookSide {
    BookHeader header = BookHeader::NewBook();
    std::vector<std::pair<EntryKey, Entry>> entries;
};
// A dry run writes nothing, not even the ids that the book's entries get.
BookSide ReadBookSide(Book& book, bool dryRun = false);

struct Counts {
    std::size_t added = 0, changed = 0, deleted = 0;
};

struct Summary {
    Counts book;    // on the desktop
    Counts server;  // on the server
    std::size_t conflicts = 0;
    // One Russian line for each conflict and each card that could not be
    // read or written; the sync went on without it.
    std::vector<std::string> reports;
};

// The Russian summary of a sync, or of what a dry run would do.
std::string SummaryText(const Summary& summary, bool dryRun);

// A sync that would delete more than half of a book of 10 or more entries
// on either side; nothing has been changed.
class MassDeletionError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

struct SyncOptions {
    bool force = false;  // go ahead with a mass deletion
    // Today, for the unknown birthday of an entry made from a card.
    Date today;
};

class Sync {
public:
    Sync(std::string programFolder, std::string bookUrl, Remote& remote, SyncOptions options);
    ~Sync();

    // Reads the state and the server's changes and decides what to do on
    // both sides; raises MassDeletionError unless forced. Changes nothing.
    const Summary& prepare(const BookSide& side);
    // Changes the server; appends the server's version of each card that lost
    // a conflict to "Conflicts.vcf" first.
    void push();
    // Changes the book, skipping an entry that changed since ReadBookSide,
    // and saves the state. Returns the summary of what was done.
    const Summary& applyToBook(Book& book);

    struct Plan;

private:
    std::string folder_;
    std::string bookUrl_;
    Remote& remote_;
    SyncOptions options_;
    std::unique_ptr<Plan> plan_;
};

// The three steps in one, for the command line: a dry run only prepares.
Summary SyncBook(const std::string& programFolder, const std::string& bookUrl, Remote& remote,
                 Book& book, const SyncOptions& options, bool dryRun);

}  // namespace kestovar::sync
