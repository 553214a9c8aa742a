#pragma once
// Errors of the store. Commands raise them; the windows' one general handler
// shows their message in the error box.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kestovar {

// Base of every error that the program reports to the user.
class KestovarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input/output failure: "File not found", "File access denied",
// "Read beyond end of file", "Disk full" or "I/O error %d".
class IoError : public KestovarError {
public:
    explicit IoError(const std::string& message, int code = 0)
        : KestovarError(message),
          code_(code)
    {
    }
    int code() const noexcept { return code_; }

    // The error for a failed system call, from its errno.
    static IoError FromErrno(int err);
    static IoError ReadBeyondEnd();
    // A FIFO, a device or a folder where a file of the program belongs.
    static IoError NotRegularFile(const std::string& path);
    // A file longer than its format allows, which is not read.
    static IoError TooLong(const std::string& path);

private:
    int code_;
};

// A conversion failure, such as "Invalid argument to date encode".
class ConvertError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// Adding to a book that already holds 65535 entries.
class BookFullError : public KestovarError {
public:
    BookFullError();
};

// The book files changed behind the open book's back; it has been reloaded.
class BookChangedError : public KestovarError {
public:
    BookChangedError();
};

// A change refused because the last load stopped at an unreadable record
// (recNo counts from 0).
class BookDamagedError : public KestovarError {
public:
    explicit BookDamagedError(std::size_t recNo);
};

// A change refused because the last load could not finish its repair of the
// book files (a full disk, a folder that cannot be written): why says what
// stopped it.
class BookNotRepairedError : public KestovarError {
public:
    explicit BookNotRepairedError(const std::string& why);
};

}  // namespace kestovar
