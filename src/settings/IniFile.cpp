#include "settings/IniFile.h"

#include "base/File.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Cp1251.h"
#include "base/Errors.h"

namespace kestovar {

namespace {

// ---- Lines of the file ----------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One line: its text is [begin, textEnd), its own line end [textEnd, end)
// ("\r\n", "\n", "\r" alone as older editors write it, or nothing for a
// last line without one).
struct Line {
    std::size_t begin;
    std::size_t textEnd;
    std::size_t end;
};

std::vector<Line> SplitLines(std::string_view s)
{
    std::vector<Line> lines;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t brk = s.find_first_of("\r\n", i);
        if (brk == std::string_view::npos) {
            lines.push_back({i, s.size(), s.size()});
            break;
        }
        const bool crlf = s[brk] == '\r' && brk + 1 < s.size() && s[brk + 1] == '\n';
        const std::size_t end = brk + (crlf ? 2 : 1);
        lines.push_back({i, brk, end});
        i = end;
    }
    return lines;
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
    Kind kind = Kind::Other;
    std::string_view name;       // section or key name, trimmed
    std::size_t valueBegin = 0;  // the key's value, trimmed, as offsets in the file
    std::size_t valueEnd = 0;
};

ParsedLine Classify(std::string_view content, const Line& line)
{
    const std::string_view text = content.substr(line.begin, line.textEnd - line.begin);
    const std::string_view t = Trim(text);
    ParsedLine p;
    if (t.empty()) {
        p.kind = Kind::Blank;
        return p;
    }
    if (t.front() == ';') {
        p.kind = Kind::Comment;
        return p;
    }
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close != std::string_view::npos) {
            p.kind = Kind::Section;
            p.name = Trim(t.substr(1, close - 1));
            return p;
        }
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return p;  // Kind::Other: neither a key nor anything else we know
    p.kind = Kind::Key;
    p.name = Trim(text.substr(0, eq));
    std::size_t vb = eq + 1;
    std::size_t ve = text.size();
    while (vb < ve && IsBlank(text[vb]))
        ++vb;
    while (ve > vb && IsBlank(text[ve - 1]))
        --ve;
    p.valueBegin = line.begin + vb;
    p.valueEnd = line.begin + ve;
    return p;
}

// Names are cp1251; the comparison folds Latin and Cyrillic letters.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperCase1251(static_cast<unsigned char>(a[i])) !=
            UpperCase1251(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Where a key lives in the file. The first section of the name counts, and in
// it the first line of the key.
struct Place {
    std::optional<std::size_t> section;  // line of the section header
    std::optional<ParsedLine> key;
    std::size_t lastContent = 0;  // last non-blank, non-comment line of the section
};

Place Find(std::string_view content, const std::vector<Line>& lines, std::string_view section,
           std::string_view key)
{
    Place place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine p = Classify(content, lines[i]);
        if (p.kind == Kind::Section) {
            if (place.section)
                break;
            if (SameName(p.name, section)) {
                place.section = i;
                place.lastContent = i;
            }
            continue;
        }
        if (!place.section || p.kind == Kind::Blank || p.kind == Kind::Comment)
            continue;
        place.lastContent = i;
        if (p.kind == Kind::Key && !place.key && SameName(p.name, key))
            place.key = p;
    }
    return place;
}

// The line end for new lines: that of the file's first line, or CR LF, the
// line end of settings files from the original platform.
std::string_view LineEndOf(std::string_view content, const std::vector<Line>& lines)
{
    for (const Line& line : lines) {
        if (line.end > line.textEnd)
            return content.substr(line.textEnd, line.end - line.textEnd);
    }
    return "\r\n";
}

// ---- File access ----------------------------------------------------------

enum class ReadResult { Ok, Missing, Failed };

// A settings file holds a few dozen short lines; one this long is no
// settings file of ours and is neither read into memory nor rewritten.
constexpr std::uint64_t kMaxFileSize = 1 << 20;

ReadResult ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    try {
        auto file = ByteFile::OpenIfExists(path, ByteFile::Mode::ReadOnly);
        if (!file)
            return ReadResult::Missing;
        const auto bytes = file->readAll(kMaxFileSize);
        out.assign(bytes.begin(), bytes.end());
    } catch (const IoError&) {
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

// Replaces the file with the content atomically; a symbolic link stays a
// link (see ReplaceFileAtomically).
bool ReplaceFile(const std::string& path, std::string_view content)
{
    try {
        ReplaceFileAtomically(path, content.data(), content.size());
    } catch (const KestovarError&) {
        return false;
    }
    return true;
}

}  // namespace

// ---- Values -----------------------------------------------------------------

std::optional<std::int32_t> ParseIniInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool hex = false;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        hex = true;
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        hex = true;
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;

    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > limit)
            return std::nullopt;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

// ---- IniFile ----------------------------------------------------------------

IniFile::IniFile(std::string path)
    : path_(std::move(path))
{
}

void IniFile::failWrite() const
{
    throw KestovarError("Unable to write to " + path_);
}

std::optional<std::string> IniFile::readString(std::string_view section, std::string_view key) const
{
    const auto section1251 = Utf8ToCp1251(section);
    const auto key1251 = Utf8ToCp1251(key);
    if (!section1251 || !key1251)
        return std::nullopt;
    std::string content;
    if (ReadWholeFile(path_, content) != ReadResult::Ok)
        return std::nullopt;
    const Place place = Find(content, SplitLines(content), *section1251, *key1251);
    if (!place.key)
        return std::nullopt;
    std::string_view value = std::string_view(content).substr(
        place.key->valueBegin, place.key->valueEnd - place.key->valueBegin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return Cp1251ToUtf8(value);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t def) const
{
    const auto text = readString(section, key);
    if (!text)
        return def;
    return ParseIniInteger(*text).value_or(def);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

Date IniFile::readDate(std::string_view section, std::string_view key, Date def,
                       std::string_view shortDateFormat, int thisYear) const
{
    const auto text = readString(section, key);
    if (!text)
        return def;
    return ParseShortDate(*text, shortDateFormat, thisYear).value_or(def);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    const auto section1251 = Utf8ToCp1251(section);
    const auto key1251 = Utf8ToCp1251(key);
    const auto value1251 = Utf8ToCp1251(value);
    if (!section1251 || !key1251 || !value1251)
        failWrite();
    // Names and values that the file could not give back as they were.
    const std::string_view s = *section1251;
    const std::string_view k = *key1251;
    if (s.empty() || Trim(s) != s || s.find_first_of("]\r\n") != std::string_view::npos ||
        k.empty() || Trim(k) != k || k.front() == ';' || k.front() == '[' ||
        k.find_first_of("=\r\n") != std::string_view::npos ||
        value1251->find_first_of("\r\n") != std::string::npos)
        failWrite();

    std::string content;
    if (ReadWholeFile(path_, content) == ReadResult::Failed)
        failWrite();
    const std::vector<Line> lines = SplitLines(content);
    const Place place = Find(content, lines, s, k);
    const std::string eol(LineEndOf(content, lines));
    const std::string keyLine = std::string(k) + "=" + *value1251;

    if (place.key) {
        content.replace(
            place.key->valueBegin, place.key->valueEnd - place.key->valueBegin, *value1251);
    } else if (place.section) {
        const Line& after = lines[place.lastContent];
        std::string insert;
        if (after.end == after.textEnd)  // the last line of a file without a final line end
            insert += eol;
        insert += keyLine + eol;
        content.insert(after.end, insert);
    } else {
        // A new section follows the last line directly, with no blank line
        // before it, as the profile functions write it.
        if (!lines.empty() && lines.back().end == lines.back().textEnd)
            content += eol;
        content += "[" + std::string(s) + "]" + eol + keyLine + eol;
    }
    if (!ReplaceFile(path_, content))
        failWrite();
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

void IniFile::writeDate(std::string_view section, std::string_view key, Date value,
                        std::string_view shortDateFormat)
{
    const auto text = FormatShortDate(value, shortDateFormat);
    if (!text)
        failWrite();
    writeString(section, key, *text);
}

}  // namespace kestovar
