#include "vcard/VCardReader.h"

#include "base/Cp1251.h"
#include "base/Hex.h"
#include "base/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestovar::vcard {

namespace {

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// out = s in upper case, in out's own storage.
void AssignUpper(std::string& out, std::string_view s)
{
    if (out.size() != s.size())
        out.resize(s.size());
    char* d = out.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        d[i] = Upper(s[i]);
}

void AssignBytes(std::string& out, std::string_view s)
{
    if (out.size() != s.size())
        out.resize(s.size());
    if (!s.empty())
        std::memcpy(out.data(), s.data(), s.size());
}

bool Blank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

void AppendQuotedPrintable(std::string& out, std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size()) {
            const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
}

bool IsCp1251Name(std::string_view cs)
{
    return EqualsNoCase(cs, "WINDOWS-1251") || EqualsNoCase(cs, "CP1251") ||
           EqualsNoCase(cs, "WIN-1251") || EqualsNoCase(cs, "CP-1251");
}

bool IsUtf8Name(std::string_view cs)
{
    return EqualsNoCase(cs, "UTF-8") || EqualsNoCase(cs, "UTF8") || EqualsNoCase(cs, "US-ASCII") ||
           EqualsNoCase(cs, "ASCII");
}

bool EightBit(std::string_view s)
{
    // Eight bytes at a time: most values are ASCII.
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n)
        any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080u) != 0;
}

// Whether a line begins a property: a name (letters, digits, '-', '_', a
// group's dot), then parameters or the value. Text that merely holds a
// colon does not.
bool LooksLikeProperty(std::string_view line)
{
    const std::size_t colon = ValueColon(line);
    if (colon == std::string_view::npos)
        return false;
    const std::string_view head = line.substr(0, colon);
    const std::size_t end = std::min(head.find(';'), head.size());
    if (end == 0)
        return false;
    return std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Whether a line ends in a backslash that escapes nothing on it.
bool EndsInLoneBackslash(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[line.size() - 1 - n] == '\\')
        ++n;
    return n % 2 == 1;
}

bool IsComment(std::string_view line)
{
    return !line.empty() && line.front() == '#';
}

// The first physical line of bytes, as cutLine would give it.
std::string_view FirstLine(std::string_view bytes)
{
    return bytes.substr(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
}

constexpr const char kNotClosed[] = "карточка не закрыта строкой END:VCARD";

// The head of a property: its name, without a group prefix, then its
// parameters, split on semicolons outside quotes. The parameters of the
// last property are filled again where they stand.
void ParseHead(std::string_view head, Property& p)
{
    std::size_t params = 0;
    bool quoted = false;
    bool first = true;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size()) {
            if (head[i] == '"')
                quoted = !quoted;
            if (head[i] != ';' || quoted)
                continue;
        }
        const std::string_view part = Trim(head.substr(start, i - start));
        start = i + 1;
        if (first) {
            first = false;
            std::string_view name = part;
            if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
                name.remove_prefix(dot + 1);
            AssignUpper(p.name, name);
            continue;
        }
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        auto& [key, value] = params < p.params.size() ? p.params[params] : p.params.emplace_back();
        ++params;
        if (eq == std::string_view::npos) {
            AssignBytes(key, "TYPE");
            AssignBytes(value, part);
        } else {
            AssignUpper(key, Trim(part.substr(0, eq)));
            AssignBytes(value, Trim(part.substr(eq + 1)));
        }
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        // 2.1 writes its encodings as bare words too.
        if (std::string_view(key) == "TYPE" &&
            (EqualsNoCase(value, "QUOTED-PRINTABLE") || EqualsNoCase(value, "BASE64") ||
             EqualsNoCase(value, "B") || EqualsNoCase(value, "8BIT")))
            key = "ENCODING";
    }
    p.params.resize(params);
}

// Whether a line opens a card, closes one, or neither.
enum class Boundary { None, Begin, End };

Boundary BoundaryOf(std::string_view line, std::size_t colon)
{
    if (colon == std::string_view::npos || !EqualsNoCase(Trim(line.substr(colon + 1)), "VCARD"))
        return Boundary::None;
    const std::string_view name = Trim(line.substr(0, colon));
    if (EqualsNoCase(name, "BEGIN"))
        return Boundary::Begin;
    if (EqualsNoCase(name, "END"))
        return Boundary::End;
    return Boundary::None;
}

// Records the first fault of a card, with its line.
void CardError(Card& card, int lineNo, const char* message)
{
    if (card.error.empty()) {
        card.error = message;
        card.errorLine = lineNo;
    }
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Upper(x) == Upper(y);
           });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Where the name and parameters end: the first colon outside double quotes.
std::size_t ValueColon(std::string_view line)
{
    if (line.empty())
        return std::string_view::npos;
    // Most heads hold no quote: then it is the first colon.
    const void* colon = std::memchr(line.data(), ':', line.size());
    const std::size_t first =
        colon ? static_cast<std::size_t>(static_cast<const char*>(colon) - line.data())
              : line.size();
    if (std::memchr(line.data(), '"', first) == nullptr)
        return colon ? first : std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

// Whether the name and parameters hold the word (upper case), in any case.
bool HeadSays(std::string_view line, std::string_view word)
{
    const std::string_view head = line.substr(0, ValueColon(line));
    if (head.size() < word.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= head.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && Upper(head[i + k]) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

Reader::Reader(std::string_view bytes)
    : rest_(bytes)
{
    if (WideFileToUtf8(bytes, wide_)) {
        rest_ = wide_;
        unicodeFile_ = true;
    }
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF")
        rest_.remove_prefix(3);
    more_ = cutLine(ahead_);
}

// The physical lines of the file; CRLF, LF and a lone CR all end a line.
// One line is read ahead, so that unfolding can look at the next one.
bool Reader::cutLine(std::string_view& line)
{
    if (rest_.empty())
        return false;
    const char* p = rest_.data();
    const std::size_t n = rest_.size();
    std::size_t end = n;
    if (const void* lf = std::memchr(p, '\n', n))
        end = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
    if (const void* cr = std::memchr(p, '\r', end))
        end = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    line = rest_.substr(0, end);
    if (end == n)
        rest_ = {};
    else
        rest_.remove_prefix(end + (p[end] == '\r' && end + 1 < n && p[end + 1] == '\n' ? 2 : 1));
    return true;
}

bool Reader::atEnd() const
{
    auto blank = [](std::string_view s) {
        return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
    };
    return !more_ || (blank(ahead_) && blank(rest_));
}

bool Reader::nextLine(std::string_view& line)
{
    if (!more_)
        return false;
    line = ahead_;
    ++lineNo_;
    more_ = cutLine(ahead_);
    return true;
}

// The next logical line and the number of its first physical line. Unfold: a
// quoted-printable soft break ('=' at the end) takes the next line as it is;
// a line that begins with a space or tab continues this one. Most lines are
// not folded and are used where they stand, in the file's bytes.
bool Reader::logicalLine(std::string_view& view, int& lineNo, bool& tooLong)
{
    std::string_view line;
    if (!nextLine(line))
        return false;
    lineNo = lineNo_;
    tooLong = false;
    auto continues = [this] {
        return more_ && !ahead_.empty() && (ahead_.front() == ' ' || ahead_.front() == '\t');
    };
    // Android writes a line break in an address as a backslash at the end
    // of the line and the rest on the next, unindented: a next line that is
    // no property continues the value after an escaped line break.
    auto backslashBreak = [this](std::string_view current) {
        return more_ && !ahead_.empty() && ahead_.front() != ' ' && ahead_.front() != '\t' &&
               !IsComment(ahead_) && EndsInLoneBackslash(current) && !LooksLikeProperty(ahead_);
    };
    const bool softBreak = !line.empty() && line.back() == '=';
    const bool spaceNext = continues();
    const bool backslashNext = backslashBreak(line);
    // Only a line that may be folded needs to know.
    const bool qp = (softBreak || spaceNext) && HeadSays(line, "QUOTED-PRINTABLE");
    if (!spaceNext && !backslashNext && !(more_ && qp && softBreak)) {
        view = line;
        return true;
    }
    logical_.assign(line);
    while (more_) {
        std::string_view more;
        if (qp && !logical_.empty() && logical_.back() == '=') {
            logical_.pop_back();
            // Some writers leave an empty line after a soft break; the value
            // goes on after it unless a property follows.
            if (Blank(ahead_) && !rest_.empty() && !Blank(FirstLine(rest_)) &&
                !LooksLikeProperty(FirstLine(rest_))) {
                std::string_view empty;
                nextLine(empty);
            }
            more = ahead_;
        } else if (backslashBreak(logical_)) {
            logical_.back() = 'n';
            logical_.insert(logical_.size() - 1, "\\");
            more = ahead_;
        } else if (continues()) {
            more = ahead_.substr(1);
        } else {
            break;
        }
        std::string_view taken;
        nextLine(taken);
        if (logical_.size() + more.size() > kMaxLogicalLine)
            tooLong = true;
        else
            logical_.append(more);
    }
    view = logical_;
    return true;
}

void Reader::fileError(int lineNo, const char* message)
{
    if (error_.empty()) {
        error_ = message;
        errorLine_ = lineNo;
    }
}

void Reader::parseProperty(std::string_view line, std::size_t colon, Card& card, std::size_t index)
{
    ParseHead(line.substr(0, colon), card.properties[index]);
    parseValue(line.substr(colon + 1), card, index);
}

void Reader::parseValue(std::string_view raw, Card& card, std::size_t index)
{
    Property& p = card.properties[index];
    std::string_view encoding, charset;
    bool haveEncoding = false, haveCharset = false;
    for (const auto& [key, value] : p.params) {
        if (!haveEncoding && std::string_view(key) == "ENCODING") {
            encoding = value;
            haveEncoding = true;
        } else if (!haveCharset && std::string_view(key) == "CHARSET") {
            charset = value;
            haveCharset = true;
        }
    }
    p.value.clear();
    base64_ = EqualsNoCase(encoding, "BASE64") || EqualsNoCase(encoding, "B");
    if (base64_)
        return;  // pictures and the like: nothing of them is kept
    if (EqualsNoCase(encoding, "QUOTED-PRINTABLE"))
        AppendQuotedPrintable(p.value, raw);
    else
        AssignBytes(p.value, raw);

    // Text in UTF-8 whatever it was written in. A file in UTF-16 or UTF-32
    // is UTF-8 already, whatever charset its values still name.
    if (unicodeFile_)
        charset = {};
    charset = Trim(charset);
    const bool eightBit = EightBit(p.value);
    if (eightBit && !charset.empty() && IsCp1251Name(charset)) {
        // The book's own code page, in which every byte reads back as itself.
        scratch_.clear();
        AppendCp1251AsUtf8(scratch_, p.value);
        p.value.swap(scratch_);
        return;
    }
    if (!charset.empty() && !IsUtf8Name(charset)) {
        scratch_.clear();
        const Decoder::Result result = decoder_.append(scratch_, charset, p.value);
        if (result == Decoder::Result::Done) {
            p.value.swap(scratch_);
            return;
        }
        // ASCII reads the same in whatever charset was meant (UTF-7 and
        // ISO-2022 aside, which iconv knows).
        if (!eightBit)
            return;
        pending_.push_back({index, std::string(charset), result == Decoder::Result::Unknown});
        return;
    }
    if (unicodeFile_ || !eightBit || IsUtf8(p.value))
        return;
    pending_.push_back({index, std::string(charset), false});
}

void Reader::guessCharset(Card& card)
{
    if (pending_.empty())
        return;
    scratch_.clear();
    for (const Pending& pending : pending_) {
        scratch_ += card.properties[pending.index].value;
        scratch_ += '\n';
    }
    const Guess guess = GuessCharset(scratch_);
    const std::string name = GuessName(guess);
    bool undeclared = false;
    for (const Pending& pending : pending_) {
        Property& p = card.properties[pending.index];
        scratch_.clear();
        AppendGuessed(scratch_, p.value, guess, decoder_);
        p.value.swap(scratch_);
        if (pending.charset.empty()) {
            undeclared = true;
            continue;
        }
        card.notes.push_back(
            {p.line,
             (pending.unknown ? "неизвестная кодировка «" : "текст не в кодировке «") +
                 pending.charset + "»; прочитан как " + name + " (догадка)"});
    }
    if (undeclared)
        card.notes.push_back(
            {0, "кодировка не указана; текст прочитан как " + name + " (догадка)"});
    pending_.clear();
}

void Reader::beginCard(Card& card, int lineNo)
{
    card.number = ++cards_;
    card.line = lineNo;
    card.error.clear();
    card.errorLine = 0;
    card.notes.clear();
    pending_.clear();
    card.skipped.clear();
    base64_ = false;
}

void Reader::cardLine(Card& card, std::size_t& used, std::string_view line, std::size_t colon,
                      int lineNo, bool tooLong)
{
    if (tooLong) {
        CardError(card, lineNo, "слишком длинная строка");
        return;
    }
    if (IsComment(line)) {
        card.skipped.push_back({lineNo, "комментарий"});
        return;
    }
    if (colon == std::string_view::npos || colon == 0) {
        // Base64 data that its writer forgot to indent.
        if (!base64_)
            card.skipped.push_back({lineNo, "строка без имени свойства и двоеточия"});
        return;
    }
    if (used == kMaxProperties) {
        CardError(card, lineNo, "слишком много свойств в карточке (больше 10000)");
        return;
    }
    // The properties of the last card are filled again where they stand.
    if (used == card.properties.size())
        card.properties.emplace_back();
    card.properties[used].line = lineNo;
    card.properties[used].lastLine = lineNo_;  // the last line that the logical line took
    parseProperty(line, colon, card, used);
    ++used;
}

bool Reader::next(Card& card)
{
    bool open = false;
    std::size_t used = 0;  // properties of this card so far
    auto finish = [&] {
        guessCharset(card);
        card.properties.resize(used);
        return true;
    };

    if (pendingBegin_ != 0) {
        beginCard(card, pendingBegin_);
        open = true;
        pendingBegin_ = 0;
    }
    std::string_view view;
    int lineNo = 0;
    bool tooLong = false;
    while (logicalLine(view, lineNo, tooLong)) {
        if (Blank(view))
            continue;
        const std::size_t colon = ValueColon(view);
        const Boundary boundary = BoundaryOf(view, colon);
        if (!open) {
            if (IsComment(view)) {
                skipped_.push_back({lineNo, "комментарий"});
            } else if (boundary == Boundary::Begin) {
                beginCard(card, lineNo);
                open = true;
            } else {
                fileError(lineNo, "ожидалась строка BEGIN:VCARD — это не файл vCard");
            }
            continue;
        }
        if (boundary == Boundary::End)
            return finish();
        if (boundary == Boundary::Begin) {
            // This card never ended; this line starts the next one.
            CardError(card, card.line, kNotClosed);
            pendingBegin_ = lineNo;
            return finish();
        }
        cardLine(card, used, view, colon, lineNo, tooLong);
    }
    if (!open)
        return false;
    CardError(card, card.line, kNotClosed);
    return finish();
}

bool Property::hasType(std::string_view type) const
{
    for (const auto& [key, value] : params) {
        if (std::string_view(key) != "TYPE")
            continue;
        std::string_view rest = value;
        for (;;) {
            const auto comma = rest.find(',');
            if (EqualsNoCase(Trim(rest.substr(0, comma)), type))
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::string Property::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return {};
}

File Read(std::string_view bytes)
{
    File file;
    Reader reader(bytes);
    Card card;
    while (reader.next(card)) {
        file.cards.push_back(std::move(card));
        card = Card();
    }
    file.error = reader.error();
    file.errorLine = reader.errorLine();
    file.skipped = reader.skipped();
    return file;
}

std::vector<std::string> SplitComponents(std::string_view value, char separator)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '\\') {
            ++i;  // the escaped character never separates
            continue;
        }
        if (i == value.size() || value[i] == separator) {
            out.push_back(Unescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

std::string Unescape(std::string_view value)
{
    if (value.find('\\') == std::string_view::npos)
        return std::string(value);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        if (c == 'n' || c == 'N')
            out += '\n';
        else
            out += c;  // \\ \, \; \: and anything else: the character itself
    }
    return out;
}

}  // namespace kestovar::vcard
