#include "vcard/VCardReader.h"

#include "base/Cp1251.h"

#include <algorithm>
#include <cctype>

namespace kestovar::vcard {

namespace {

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = Upper(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The physical lines of the file; CRLF, LF and a lone CR all end a line.
// Reads one line ahead, so that unfolding can look at the next one.
class Lines {
public:
    explicit Lines(std::string_view bytes) : rest_(bytes)
    {
        if (rest_.substr(0, 3) == "\xEF\xBB\xBF")
            rest_.remove_prefix(3);
        more_ = cut(ahead_);
    }
    bool next(std::string_view& line)
    {
        if (!more_)
            return false;
        line = ahead_;
        ++number_;
        more_ = cut(ahead_);
        return true;
    }
    // The next line without taking it.
    bool peek(std::string_view& line) const
    {
        line = ahead_;
        return more_;
    }
    int number() const { return number_; }

private:
    bool cut(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        std::size_t end = 0;
        while (end < rest_.size() && rest_[end] != '\n' && rest_[end] != '\r')
            ++end;
        line = rest_.substr(0, end);
        if (end == rest_.size())
            rest_ = {};
        else
            rest_.remove_prefix(end + (rest_.substr(end, 2) == "\r\n" ? 2 : 1));
        return true;
    }

    std::string_view rest_;
    std::string_view ahead_;
    bool more_ = false;
    int number_ = 0;
};

// Where the name and parameters end: the first colon outside double quotes.
std::size_t ValueColon(std::string_view line)
{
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

bool IsUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        if (b < 0x80)
            extra = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            extra = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            extra = 3;
        else
            return false;
        if (s.size() - i - 1 < extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Upper(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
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
    return out;
}

std::string Latin1ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size() * 2);
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Text in UTF-8 whatever it was written in. A value that claims UTF-8 (or
// nothing) but is not valid UTF-8 is taken as windows-1251, which is what
// older Russian exports without a CHARSET hold.
std::string ToUtf8(std::string bytes, std::string_view charset)
{
    const std::string cs = UpperAscii(Trim(charset));
    if (cs == "WINDOWS-1251" || cs == "CP1251" || cs == "WIN-1251" || cs == "CP-1251")
        return Cp1251ToUtf8(bytes);
    if (cs == "ISO-8859-1" || cs == "LATIN1" || cs == "ISO8859-1")
        return Latin1ToUtf8(bytes);
    if (IsUtf8(bytes))
        return bytes;
    return Cp1251ToUtf8(bytes);
}

Property ParseProperty(std::string_view line, std::size_t colon, int lineNo, bool& base64)
{
    Property p;
    p.line = lineNo;
    const std::string_view head = line.substr(0, colon);
    std::string_view raw = line.substr(colon + 1);

    // Split the head on semicolons outside quotes.
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') {
            quoted = !quoted;
        } else if (i == head.size() || (head[i] == ';' && !quoted)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view name = Trim(parts.front());
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    p.name = UpperAscii(name);

    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = Trim(parts[i]);
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        std::string key = eq == std::string_view::npos ? "TYPE" : UpperAscii(Trim(part.substr(0, eq)));
        std::string value(eq == std::string_view::npos ? part : Trim(part.substr(eq + 1)));
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        // 2.1 writes its encodings as bare words too.
        if (key == "TYPE") {
            const std::string upper = UpperAscii(value);
            if (upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "B" || upper == "8BIT")
                key = "ENCODING";
        }
        p.params.emplace_back(std::move(key), std::move(value));
    }

    const std::string encoding = UpperAscii(p.param("ENCODING"));
    base64 = encoding == "BASE64" || encoding == "B";
    if (base64)
        return p;  // pictures and the like: nothing of them is kept
    std::string bytes = encoding == "QUOTED-PRINTABLE" ? DecodeQuotedPrintable(raw) : std::string(raw);
    p.value = ToUtf8(std::move(bytes), p.param("CHARSET"));
    return p;
}

} // namespace

bool Property::hasType(std::string_view type) const
{
    for (const auto& [key, value] : params) {
        if (key != "TYPE")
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
    Lines lines(bytes);
    Card* card = nullptr;  // the card being read
    bool base64 = false;   // the last property was base64 data
    std::string logical;
    std::string_view line;

    auto fileError = [&](int lineNo, std::string message) {
        if (file.error.empty()) {
            file.error = std::move(message);
            file.errorLine = lineNo;
        }
    };
    auto cardError = [&](int lineNo, std::string message) {
        if (card->error.empty()) {
            card->error = std::move(message);
            card->errorLine = lineNo;
        }
    };

    while (lines.next(line)) {
        const int lineNo = lines.number();
        // Unfold: a quoted-printable soft break ('=' at the end) takes the
        // next line as it is; a line that begins with a space or tab
        // continues this one. Most lines are not folded and are used where
        // they stand.
        std::string_view next;
        const bool qp = HeadSays(line, "QUOTED-PRINTABLE");
        const bool folded = lines.peek(next) &&
                            ((qp && !line.empty() && line.back() == '=') ||
                             (!next.empty() && (next.front() == ' ' || next.front() == '\t')));
        logical.clear();
        if (folded)
            logical.assign(line);
        bool tooLong = false;
        while (folded && lines.peek(next)) {
            std::string_view more;
            if (qp && !logical.empty() && logical.back() == '=') {
                logical.pop_back();
                more = next;
            } else if (!next.empty() && (next.front() == ' ' || next.front() == '\t')) {
                more = next.substr(1);
            } else {
                break;
            }
            lines.next(next);
            if (logical.size() + more.size() > kMaxLogicalLine)
                tooLong = true;
            else
                logical.append(more);
        }

        const std::string_view view = folded ? std::string_view(logical) : line;
        if (Trim(view).empty())
            continue;
        const std::size_t colon = ValueColon(view);
        const bool isBegin = colon != std::string_view::npos &&
                             EqualsNoCase(Trim(view.substr(0, colon)), "BEGIN") &&
                             EqualsNoCase(Trim(view.substr(colon + 1)), "VCARD");
        const bool isEnd = colon != std::string_view::npos &&
                           EqualsNoCase(Trim(view.substr(0, colon)), "END") &&
                           EqualsNoCase(Trim(view.substr(colon + 1)), "VCARD");

        if (card == nullptr) {
            if (isBegin) {
                file.cards.emplace_back();
                card = &file.cards.back();
                card->number = static_cast<int>(file.cards.size());
                card->line = lineNo;
                base64 = false;
            } else {
                fileError(lineNo, "ожидалась строка BEGIN:VCARD — это не файл vCard");
            }
            continue;
        }
        if (isEnd) {
            card = nullptr;
            continue;
        }
        if (isBegin) {
            // The previous card never ended; this line starts the next one.
            cardError(card->line, "карточка не закрыта строкой END:VCARD");
            file.cards.emplace_back();
            card = &file.cards.back();
            card->number = static_cast<int>(file.cards.size());
            card->line = lineNo;
            base64 = false;
            continue;
        }
        if (tooLong) {
            cardError(lineNo, "слишком длинная строка");
            continue;
        }
        if (colon == std::string_view::npos || colon == 0) {
            // Base64 data that its writer forgot to indent.
            if (!base64)
                cardError(lineNo, "строка без имени свойства и двоеточия");
            continue;
        }
        card->properties.push_back(ParseProperty(view, colon, lineNo, base64));
    }
    if (card != nullptr)
        cardError(card->line, "карточка не закрыта строкой END:VCARD");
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

} // namespace kestovar::vcard
