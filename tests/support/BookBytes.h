#pragma once
// Book files built byte by byte for the tests, independently of the code
// under test, and a temporary folder per test.

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace booktest {

// cp1251 bytes of a UTF-8 text made of ASCII, А-я, Ё and ё only.
inline std::string Cp(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (i + 1 >= utf8.size() || (b & 0xE0) != 0xC0)
            throw std::invalid_argument("Cp: not a Cyrillic letter");
        const unsigned c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
        if (c >= 0x410 && c <= 0x44F)
            out += static_cast<char>(0xC0 + (c - 0x410));
        else if (c == 0x401)
            out += '\xA8';
        else if (c == 0x451)
            out += '\xB8';
        else
            throw std::invalid_argument("Cp: not a Cyrillic letter");
        i += 2;
    }
    return out;
}

// Widths in header order: FIO, phones, Adress, Job, Email, URL, Pager, Nik.
struct Widths {
    std::array<std::uint8_t, 8> w{99, 15, 99, 99, 99, 99, 99, 99};

    // Widths of the ten slots in record order.
    std::array<std::size_t, 10> slots() const
    {
        return {w[0], w[1], w[1], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
    }
    std::size_t slotStart(int field) const
    {
        std::size_t s = 0;
        for (int i = 0; i < field; ++i)
            s += slots()[static_cast<std::size_t>(i)];
        return s;
    }
    std::size_t birthday() const { return slotStart(10); }
    std::size_t length() const { return birthday() + 7; }
};

inline std::string HeaderBytes(const Widths& widths, std::uint16_t count, std::uint8_t reserved = 0)
{
    std::string h = "BaseFileKestovar ";
    for (auto w : widths.w)
        h += static_cast<char>(w);
    h += static_cast<char>(reserved);
    h += static_cast<char>(count & 0xFF);
    h += static_cast<char>(count >> 8);
    return h;
}

struct Rec {
    std::array<std::string, 10> text;  // cp1251 bytes, record order
    std::uint16_t year = 1970, month = 3, day = 5;
    std::uint8_t known = 1;
};

inline Rec Named(std::string_view utf8Name)
{
    Rec r;
    r.text[0] = Cp(utf8Name);
    return r;
}

inline std::string RecordBytes(const Widths& widths, const Rec& rec)
{
    std::string out(widths.length(), '\0');
    for (int f = 0; f < 10; ++f) {
        const std::string& t = rec.text[static_cast<std::size_t>(f)];
        if (t.size() > widths.slots()[static_cast<std::size_t>(f)])
            throw std::invalid_argument("RecordBytes: text wider than its slot");
        out.replace(widths.slotStart(f), t.size(), t);
    }
    const std::size_t t = widths.birthday();
    const std::uint16_t words[3] = {rec.year, rec.month, rec.day};
    for (int i = 0; i < 3; ++i) {
        out[t + 2 * i] = static_cast<char>(words[i] & 0xFF);
        out[t + 2 * i + 1] = static_cast<char>(words[i] >> 8);
    }
    out[t + 6] = static_cast<char>(rec.known);
    return out;
}

inline std::string BookBytes(const Widths& widths, const std::vector<Rec>& recs, int count = -1)
{
    std::string out =
        HeaderBytes(widths, static_cast<std::uint16_t>(count < 0 ? recs.size() : count));
    for (const Rec& r : recs)
        out += RecordBytes(widths, r);
    return out;
}

inline std::string IdxBytes(const std::vector<std::uint16_t>& entries)
{
    std::string out;
    for (auto e : entries) {
        out += static_cast<char>(e & 0xFF);
        out += static_cast<char>(e >> 8);
    }
    return out;
}

// CRC-32 of zip and PNG, bit by bit.
inline std::uint32_t Crc32Of(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

inline std::string LongBytes(std::uint32_t v)
{
    return IdxBytes({static_cast<std::uint16_t>(v & 0xFFFF), static_cast<std::uint16_t>(v >> 16)});
}

// The kinds of journal mark that end a Book.idx while a change is under way.
enum class MarkKind : std::uint16_t { Import = 0xFFFD, Edit = 0xFFFE, Deletion = 0xFFFF };

// A marked Book.idx: the index, one word (an import's number of new records,
// an edit's slot, a deletion's freed slot), the size of Book.dat the mark is
// for, the CRC-32 of the records it covers at the end of that Book.dat, the
// kind, and the CRC-32 of all of that.
inline std::string MarkBytes(MarkKind kind, const std::vector<std::uint16_t>& index,
                             std::uint16_t arg, std::uint32_t datSize,
                             std::string_view coveredRecords)
{
    std::string out = IdxBytes(index) + IdxBytes({arg}) + LongBytes(datSize) +
                      LongBytes(Crc32Of(coveredRecords)) +
                      IdxBytes({static_cast<std::uint16_t>(kind)});
    return out + LongBytes(Crc32Of(out));
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The folder each test writes its files in.
using kestovar::test::Entries;
using kestovar::test::TempFolder;

// The message of the program error that f raises, or "" when it raises none.
template <class F> std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The number of a process that has ended: what a temporary file left by a
// process that no longer runs is named after.
inline std::string DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0)
        throw std::runtime_error("fork failed");
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
}

inline bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

}  // namespace booktest
