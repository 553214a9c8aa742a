#pragma once
// The CardDAV conversation with a server: finding the user's address books,
// and in one book listing what changed, fetching cards, storing and deleting
// them, each under the version (ETag) the caller knows.

#include "sync/Discovery.h"
#include "sync/Http.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestovar::sync {

// The server refused the user: a wrong name or password, or no right to the
// book.
class AuthError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// The address answers, but no CardDAV server is found there.
class NotCardDavError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// The book is not on the server (any more).
class BookNotFoundError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// The server answered with an error of its own (5xx) or a status the client
// cannot use.
class ServerError : public KestovarError {
public:
    ServerError(const std::string& message, int status)
        : KestovarError(message),
          status_(status)
    {
    }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The server would not store a card as it is (its content, its size, a UID
// another card has); the other cards are not concerned.
class CardRejectedError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// The address books of the user at url: the book itself when url is one,
// otherwise those in the home that the principal names, found through the
// address itself or the host's /.well-known/carddav. The books' hrefs are
// absolute addresses. Raises AuthError, NotCardDavError, ServerError,
// DavError, NetworkError.
std::vector<AddressBook> FindAddressBooks(Http& http, const std::string& url);

// A card on the server and its version.
struct CardVersion {
    std::string href;  // as the server gave it
    std::string etag;  // "" when the server gave none
    friend bool operator==(const CardVersion&, const CardVersion&) = default;
};

struct Listing {
    std::vector<CardVersion> changed;  // new or changed since the token
    std::vector<std::string> removed;  // gone since the token
    std::string token;                 // for the next call; "" when the server keeps none
    // Every card of the book is in changed: one not there is gone, whatever
    // removed says. So it is after a first call, after a token the server no
    // longer knew, and with a server that lists no changes.
    bool complete = false;
};

struct FetchedCard {
    std::string href;  // as asked for
    std::string etag;
    std::string text;      // the vCard, its lines ending in LF
    bool missing = false;  // not on the server: no etag, no text
};

enum class PutOutcome { Created, Updated, PreconditionFailed };

struct PutResult {
    PutOutcome outcome = PutOutcome::PreconditionFailed;
    // The new version; "" when the server sent none (legal: it may have
    // changed the card while storing it) or only a weak one.
    std::string etag;
};

enum class DeleteResult { Deleted, AlreadyGone, PreconditionFailed };

class DavClient {
public:
    // How many cards one multiget asks for: an answer of a size any server
    // copes with, in few enough round trips for a book of thousands.
    static constexpr std::size_t kMultigetBatch = 100;

    // bookUrl: the book's absolute address, as FindAddressBooks gives it.
    DavClient(Http& http, std::string bookUrl);

    const std::string& bookUrl() const { return book_; }
    // The absolute address of a card's href, resolved against the book.
    std::string urlOf(const std::string& href) const;

    // What changed since token ("" for everything).
    Listing changes(const std::string& token);

    // The cards of hrefs, in their order; those the server does not have
    // come back missing.
    std::vector<FetchedCard> multiget(const std::vector<std::string>& hrefs);

    // Stores a card: over the version ifMatch, or, without it, as a new card
    // where none is yet.
    PutResult put(const std::string& href, const std::string& cardText,
                  const std::optional<std::string>& ifMatch);

    // Deletes a card if it is still the version etag ("" deletes any).
    DeleteResult remove(const std::string& href, const std::string& etag);

private:
    HttpResponse report(const std::string& body);
    Listing listAll();

    Http& http_;
    std::string book_;
    bool noSyncReport_ = false;  // the server has answered that it lists no changes
};

}  // namespace kestovar::sync
