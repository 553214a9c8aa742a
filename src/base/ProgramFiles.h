#pragma once
// The files of the program folder. Their names are known here and nowhere
// else; the entry point fixes the folder once at start and hands it on.

#include <string>

namespace kestovar {

class ProgramFiles {
public:
    // folder: without a trailing separator ("/" for the root).
    explicit ProgramFiles(std::string folder);

    const std::string& folder() const { return folder_; }

    std::string bookDat() const { return in("Book.dat"); }
    std::string bookIdx() const { return in("Book.idx"); }
    // The ids that the sync gives the book's entries, beside the book.
    std::string bookIds() const { return in("Book.ids"); }
    // What the last load or change found true of Book.idx (see IndexStamp.h).
    std::string bookStamp() const { return in("Book.stamp"); }
    std::string settings() const { return in("Kestovar.ini"); }
    // The backup and the temporary file of a rebuild of the book.
    std::string bookBak() const { return in("Book.bak"); }
    std::string bookTmp() const { return in("~Book.tmp"); }
    // The sync with a CardDAV server: its account, the state of the last
    // sync, the password when no keyring keeps it, and the server's versions
    // of cards that lost a conflict.
    std::string syncAccount() const { return in("Sync.account"); }
    std::string syncState() const { return in("Sync.state"); }
    std::string syncPassword() const { return in("Sync.password"); }
    std::string syncConflicts() const { return in("Conflicts.vcf"); }

private:
    std::string in(const char* name) const;

    std::string folder_;
};

}  // namespace kestovar
