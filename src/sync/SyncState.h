#pragma once
// What the last sync left in step: for each entry that has a card on the
// server, the card's address and ETag and the entry on both sides as they
// were then, the base of the next sync's field-by-field merge. It lives in
// "Sync.state" beside the book and is replaced whole, atomically, only when
// a sync has finished, so it never claims a change that did not happen.

#include "base/Errors.h"
#include "store/BookFormat.h"
#include "store/EntryIds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestovar::sync {

using EntryKey = EntryId;

struct SyncedPair {
    EntryKey entry{};  // the entry's identity in the book
    std::string href;  // the card on the server, as the server gave it
    std::string etag;  // "" when the server gave none for our last write
    Entry local;       // as the book held it
    Entry remote;      // as the card gave it, before fitting into the book
    friend bool operator==(const SyncedPair& a, const SyncedPair& b);
};

struct SyncState {
    std::string bookUrl;  // the address book the pairs belong to
    std::string token;    // the server's sync token; "" for none
    std::vector<SyncedPair> pairs;
    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// Entries are equal here when every text and the birthday, known or not,
// are: the state keeps exactly what it was given.
bool SameStored(const Entry& a, const Entry& b);

// A state file that is damaged or from another program.
class SyncStateError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

std::string EncodeSyncState(const SyncState& state);
// Raises SyncStateError for bytes that EncodeSyncState did not make.
SyncState DecodeSyncState(std::string_view bytes);

// The state in programFolder's "Sync.state"; an empty state without one.
SyncState LoadSyncState(const std::string& programFolder);
// Replaces "Sync.state" whole: the old state or the new one, never a mix.
void SaveSyncState(const std::string& programFolder, const SyncState& state);

}  // namespace kestovar::sync
