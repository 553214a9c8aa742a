#pragma once
// The settings file: an ini file read and written one key at a time.
//
// Each call opens the file, does its work and lets go of it; nothing stays
// open between calls. Section and key names compare without regard to case.
// A read of a missing file, section or key, or of a value that does not
// convert, gives the caller's default. A write reaches the disk at once: it
// changes the one value (or adds the key, the section, the file) and keeps
// every other byte of the file as it was; the new file replaces the old one
// atomically, so an interruption leaves either the old file or the new one.
// A failed write raises KestovarError("Unable to write to <path>").
//
// Texts in the file are code page 1251; in memory they are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Dates.h"

namespace kestovar {

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }

    // The value of the key, unquoted and trimmed of surrounding blanks;
    // nothing when the file, the section or the key is missing.
    std::optional<std::string> readString(std::string_view section, std::string_view key) const;
    // Decimal, or hexadecimal after "0x" or "$" (see ParseIniInteger).
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t def) const;
    // An integer; any value other than 0 is true.
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    // A date in the given short date format; a year of one or two digits
    // counts from thisYear (see ParseShortDate).
    Date readDate(std::string_view section, std::string_view key, Date def,
                  std::string_view shortDateFormat, int thisYear) const;

    // The value is written as it is, without quotes.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    // Signed decimal.
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);
    // "1" or "0".
    void writeBool(std::string_view section, std::string_view key, bool value);
    void writeDate(std::string_view section, std::string_view key, Date value,
                   std::string_view shortDateFormat);

private:
    [[noreturn]] void failWrite() const;

    std::string path_;
};

// An integer value of the file: an optional sign, then decimal digits, or hex
// digits after "0x", "0X" or "$". Decimal must fit 32 signed bits; hex may go
// up to 0xFFFFFFFF and then stands for its two's-complement value, so that a
// system colour reads the same whether written as -2147483633 or 0x8000000F.
// Nothing for an empty text, a text that is not a number, or one too large.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace kestovar
