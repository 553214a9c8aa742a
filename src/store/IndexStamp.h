#pragma once
// Book.stamp: what a load or a change last found true of Book.idx, so that
// the next start need not compare every name of the list again. It records
// both files' identity, checks of the names in record order and of the
// index, and the collation's name; a start trusts Book.idx's order only when
// all of them match what it reads now. The names and the index alone decide
// whether the order is right, so their checks make the stamp safe even when
// a file changed behind it without a trace in its identity (a change within
// the clock's tick, a modification time set back). A stamp that is missing,
// torn or foreign just means the full check.

#include "store/NameList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

// A file's identity as fstat reports it: the change time too, which no
// program can set back.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    static std::optional<FileIdentity> OfFile(int fd);
    static std::optional<FileIdentity> OfPath(const std::string& path);
};

struct IndexStamp {
    FileIdentity dat, idx;
    std::uint64_t namesCheck = 0;  // NamesCheck of the book's names
    std::uint64_t indexCheck = 0;  // ContentCheck of Book.idx's bytes
    std::string collation;         // Collation::name()
    friend bool operator==(const IndexStamp&, const IndexStamp&) = default;

    std::vector<std::uint8_t> encode() const;
    // Nothing for bytes that are not a whole stamp.
    static std::optional<IndexStamp> Decode(const std::vector<std::uint8_t>& bytes);
};

// A 64-bit check of n bytes, many times faster than a CRC-32: a start
// computes it over every name of the book.
std::uint64_t ContentCheck(const void* data, std::size_t n, std::uint64_t seed = 0);
// A check of names in record order: their bytes and where each begins.
std::uint64_t NamesCheck(const NameList& names);

// The stamp in the file at path; nothing when there is none or it cannot be
// read whole. Never raises.
std::optional<IndexStamp> ReadIndexStamp(const std::string& path) noexcept;
// Writes the stamp over the file at path, without a flush: a stamp lost or
// torn by a crash is only not trusted. Never raises; a stamp that cannot be
// written is left to the next load.
void WriteIndexStamp(const std::string& path, const IndexStamp& stamp) noexcept;

}  // namespace kestovar
