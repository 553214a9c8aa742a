#include "sync/CardPatch.h"

#include "base/Errors.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kestovar::sync {

namespace {

using vcard::Card;
using vcard::EqualsNoCase;
using vcard::HeadSays;
using vcard::Property;
using vcard::Trim;
using vcard::ValueColon;
using vcard::Version;

// The date the mapping gives a card without a birthday: one that no card
// gives, so that a birthday without a date never equals one with a date.
constexpr Date kNoDate{0, 0, 0};

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Whether a text holds a character that a value may not hold: a control
// character other than the tab. Such a field keeps its exact text in its
// X-KESTOVAR- property.
bool HasControls(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7F;
    });
}

// The components of a value as written, split on unescaped separators,
// their escapes kept.
std::vector<std::string_view> RawComponents(std::string_view value, char separator)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '\\') {
            // The escaped character never separates; a lone backslash at
            // the end is a character of the last component.
            if (i + 1 < value.size())
                ++i;
            continue;
        }
        if (i == value.size() || value[i] == separator) {
            out.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    vcard::AppendEscaped(out, text);
    return out;
}

// One content line as the export writes it: folded, with CRLF.
std::string ContentLine(std::string_view head, std::string_view value)
{
    std::string out;
    out.reserve(head.size() + value.size() + 8);
    out.append(head);
    out += ':';
    out.append(value);
    vcard::Fold(out, 0);
    out += "\r\n";
    return out;
}

// ---- The card's lines as they stand in its text -----------------------------------

// One content line of the text, its folded continuation lines included.
struct Line {
    std::string_view raw;  // as written, line ends included
    std::string logical;   // unfolded, as the reader takes it
    int number = 0;        // its first physical line, from 1
    std::string group;     // "ITEM1" of "item1.TEL"
    const Property* prop = nullptr;
    bool removed = false;
    std::optional<std::string> replacement;
    std::string before, after;  // lines written anew before and after it
};

struct Physical {
    std::string_view content;
    std::size_t begin = 0;
    std::size_t end = 0;  // past its line end
};

// The physical lines from `from` on; CRLF, LF and a lone CR all end one.
std::vector<Physical> PhysicalLines(std::string_view text, std::size_t from)
{
    std::vector<Physical> out;
    for (std::size_t pos = from; pos < text.size();) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::size_t next = end;
        if (end == std::string_view::npos)
            end = next = text.size();
        else
            next += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        out.push_back({text.substr(pos, end - pos), pos, next});
        pos = next;
    }
    return out;
}

// The content lines of the text, unfolded the way the reader unfolds them
// (a leading space or tab continues a line; so does a quoted-printable soft
// break), so that each property the reader gives has the line of its number.
std::vector<Line> ContentLines(std::string_view text, std::size_t from)
{
    const std::vector<Physical> phys = PhysicalLines(text, from);
    auto continues = [&](std::size_t k) {
        return k < phys.size() && !phys[k].content.empty() &&
               (phys[k].content.front() == ' ' || phys[k].content.front() == '\t');
    };
    std::vector<Line> lines;
    for (std::size_t i = 0; i < phys.size();) {
        Line line;
        line.number = static_cast<int>(i) + 1;
        const std::string_view first = phys[i].content;
        line.logical.assign(first);
        const bool softBreak = !first.empty() && first.back() == '=';
        const bool spaceNext = continues(i + 1);
        const bool qp = (softBreak || spaceNext) && HeadSays(first, "QUOTED-PRINTABLE");
        std::size_t k = i + 1;
        if (spaceNext || (qp && softBreak)) {
            for (; k < phys.size(); ++k) {
                if (qp && !line.logical.empty() && line.logical.back() == '=') {
                    line.logical.pop_back();
                    line.logical.append(phys[k].content);
                } else if (continues(k)) {
                    line.logical.append(phys[k].content.substr(1));
                } else {
                    break;
                }
            }
        }
        line.raw = text.substr(phys[i].begin, phys[k - 1].end - phys[i].begin);
        const std::string_view head =
            std::string_view(line.logical).substr(0, ValueColon(line.logical));
        const std::string_view name = Trim(head.substr(0, head.find(';')));
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
            for (const char c : name.substr(0, dot))
                line.group += Upper(c);
        }
        lines.push_back(std::move(line));
        i = k;
    }
    return lines;
}

// Whether a content line is "END:VCARD".
bool EndsCard(const Line& line)
{
    const std::string_view logical = line.logical;
    const std::size_t colon = ValueColon(logical);
    return colon != std::string_view::npos && EqualsNoCase(Trim(logical.substr(0, colon)), "END") &&
           EqualsNoCase(Trim(logical.substr(colon + 1)), "VCARD");
}

// The head of a line as written (its group, name and parameters) without the
// parameters named in drop, nor those of the old value's transfer encoding:
// a value written anew is plain UTF-8.
std::string Head(const Line& line, std::initializer_list<std::string_view> drop)
{
    const std::string_view head =
        std::string_view(line.logical).substr(0, ValueColon(line.logical));
    std::string out;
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
        const std::string_view part = head.substr(start, i - start);
        start = i + 1;
        if (first) {
            out.append(part);
            first = false;
            continue;
        }
        const auto eq = part.find('=');
        std::string_view key = Trim(part.substr(0, eq));
        if (eq == std::string_view::npos) {
            // 2.1 writes parameters as bare words, encodings among them.
            const bool encoding = EqualsNoCase(key, "QUOTED-PRINTABLE") ||
                                  EqualsNoCase(key, "BASE64") || EqualsNoCase(key, "B") ||
                                  EqualsNoCase(key, "8BIT");
            key = encoding ? "ENCODING" : "TYPE";
        }
        const bool dropped = EqualsNoCase(key, "ENCODING") || EqualsNoCase(key, "CHARSET") ||
                             std::any_of(drop.begin(), drop.end(), [&](std::string_view d) {
                                 return EqualsNoCase(key, d);
                             });
        if (!dropped) {
            out += ';';
            out.append(part);
        }
    }
    return out;
}

std::string PhoneValue(const Line* line, std::string_view number)
{
    if (number.empty())
        return {};
    // A tel: address stays one; a number that itself begins so needs one
    // more, which the mapping takes off.
    const bool uri =
        (line && StartsWithNoCase(line->prop->value, "tel:")) || StartsWithNoCase(number, "tel:");
    return (uri ? "tel:" : "") + Escaped(number);
}

// The job that a card of these properties alone gives.
std::string MappedJob(const Property& p)
{
    Card card;
    card.properties.push_back(p);
    return vcard::MapCard(card, kNoDate).rec.Job;
}

// ---- The changes --------------------------------------------------------------------

class Patcher {
public:
    explicit Patcher(std::string_view text);

    const Entry& current() const { return current_; }
    void name(const std::string& fio);
    void phones(const std::array<std::string, 3>& wanted);
    void pager(const std::string& number);
    void address(const std::string& address);
    void job(const std::string& job);
    void email(const std::string& email);
    void url(const std::string& url);
    void nicknames(const std::string& nik);
    void birthday(bool known, const Date& date);
    // The exact text of field i, when it holds what a value cannot.
    void exact(int i, const std::string& text);
    std::string text() const;

private:
    using Kind = std::vector<Line*>;
    void replace(Line* line, std::string_view value,
                 std::initializer_list<std::string_view> drop = {});
    void remove(Line* line);
    // Empties the first property of a kind: removes it, or, when a later one
    // of its kind would take its place, leaves it with an empty value there.
    void clearFirst(Kind& kind, std::string_view emptyValue = {},
                    std::initializer_list<std::string_view> drop = {});
    // The first property of a kind gets the value; a card without one gets a
    // new property at its end.
    void setFirst(Kind& kind, std::string_view value, std::string_view newHead,
                  std::initializer_list<std::string_view> drop = {});

    std::string_view bom_;
    std::vector<Line> lines_;
    Card card_;
    Entry current_;
    Version version_ = Version::V30;
    Line* begin_ = nullptr;
    Line* end_ = nullptr;
    Line* versionLine_ = nullptr;
    Kind n_, fn_, tel_, pager_, anyTel_, adr_, label_, title_, org_, email_, url_, nickname_, bday_,
        unknownBday_;
    std::size_t voices_ = 0;  // the telephones in tel_ before the faxes
    std::array<Kind, kFieldCount> exact_;
};

[[noreturn]] void Unreadable(const std::string& why)
{
    throw KestovarError("Карточка с сервера не читается, её нельзя изменить: " + why);
}

Patcher::Patcher(std::string_view text)
{
    vcard::Reader reader(text);
    if (!reader.next(card_))
        Unreadable("в ней нет ни одной карточки vCard.");
    if (!card_.error.empty())
        Unreadable(card_.error + " (строка " + std::to_string(card_.errorLine) + ").");
    // A line the reader left out might be anything: the card is not changed
    // around it.
    if (!card_.skipped.empty())
        Unreadable(card_.skipped.front().why + " (строка " +
                   std::to_string(card_.skipped.front().line) + ").");
    current_ = vcard::MapCard(card_, kNoDate).rec;

    const std::size_t from = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    bom_ = text.substr(0, from);
    lines_ = ContentLines(text, from);
    // A value the reader continued on lines that are no folding (Android's
    // backslash at the end of a line, a soft break before an empty line) is
    // one line here too, so that a change replaces the whole of it.
    std::vector<Line> joined;
    joined.reserve(lines_.size());
    std::size_t next = 0;  // the next property, in line order as the lines
    for (Line& line : lines_) {
        while (next < card_.properties.size() && card_.properties[next].line < line.number)
            ++next;
        if (!joined.empty() && next > 0 &&
            card_.properties[next - 1].line == joined.back().number &&
            line.number <= card_.properties[next - 1].lastLine) {
            Line& first = joined.back();
            first.raw = std::string_view(
                first.raw.data(),
                static_cast<std::size_t>(line.raw.data() + line.raw.size() - first.raw.data()));
            continue;
        }
        joined.push_back(std::move(line));
    }
    lines_ = std::move(joined);

    // Each property in the line of its number: both count physical lines.
    std::size_t at = 0;
    auto lineOf = [&](int number) -> Line* {
        while (at < lines_.size() && lines_[at].number < number)
            ++at;
        if (at == lines_.size() || lines_[at].number != number)
            Unreadable("строки карточки не удалось разобрать.");
        return &lines_[at];
    };
    begin_ = lineOf(card_.line);
    for (const Property& p : card_.properties) {
        Line* line = lineOf(p.line);
        line->prop = &p;
        const std::string_view name = p.name;
        if (name == "VERSION") {
            if (!versionLine_) {
                versionLine_ = line;
                version_ = Trim(p.value) == "4.0" ? Version::V40 : Version::V30;
            }
        } else if (name == "N") {
            n_.push_back(line);
        } else if (name == "FN") {
            fn_.push_back(line);
        } else if (name == "TEL") {
            (p.hasType("PAGER") ? pager_ : tel_).push_back(line);
            anyTel_.push_back(line);
        } else if (name == "ADR") {
            adr_.push_back(line);
        } else if (name == "LABEL") {
            label_.push_back(line);
        } else if (name == "TITLE") {
            title_.push_back(line);
        } else if (name == "ORG") {
            org_.push_back(line);
        } else if (name == "EMAIL") {
            email_.push_back(line);
        } else if (name == "URL") {
            url_.push_back(line);
        } else if (name == "NICKNAME") {
            nickname_.push_back(line);
        } else if (name == "BDAY") {
            bday_.push_back(line);
        } else if (name == vcard::kUnknownBirthdayProperty) {
            unknownBday_.push_back(line);
        } else {
            for (int i = 0; i < kFieldCount; ++i) {
                if (name == vcard::kExactProperties[i])
                    exact_[i].push_back(line);
            }
        }
    }
    // The mapping takes the faxes after the voice numbers.
    auto fax = [](const Line* l) { return l->prop->hasType("FAX"); };
    voices_ = static_cast<std::size_t>(
        std::stable_partition(tel_.begin(), tel_.end(), [&](const Line* l) { return !fax(l); }) -
        tel_.begin());
    for (auto it = lines_.begin() + (begin_ - lines_.data()) + 1; it != lines_.end(); ++it) {
        if (!it->prop && EndsCard(*it)) {
            end_ = &*it;
            break;
        }
    }
    if (!end_)
        Unreadable("она не закрыта строкой END:VCARD.");
}

void Patcher::replace(Line* line, std::string_view value,
                      std::initializer_list<std::string_view> drop)
{
    line->replacement = ContentLine(Head(*line, drop), value);
}

void Patcher::remove(Line* line)
{
    line->removed = true;
    if (line->group.empty())
        return;
    // Labels of a group (item1.X-ABLabel) go with the last property they
    // label; a group that keeps a property of its own keeps them all.
    std::vector<Line*> rest;
    for (Line* other = begin_; other != end_; ++other) {
        if (other->removed || other->group != line->group)
            continue;
        if (!other->prop || other->prop->name.compare(0, 2, "X-") != 0)
            return;
        rest.push_back(other);
    }
    for (Line* label : rest)
        label->removed = true;
}

void Patcher::clearFirst(Kind& kind, std::string_view emptyValue,
                         std::initializer_list<std::string_view> drop)
{
    if (kind.empty())
        return;
    const bool later =
        std::any_of(kind.begin() + 1, kind.end(), [](const Line* l) { return !l->removed; });
    if (later)
        replace(kind.front(), emptyValue, drop);
    else
        remove(kind.front());
}

void Patcher::setFirst(Kind& kind, std::string_view value, std::string_view newHead,
                       std::initializer_list<std::string_view> drop)
{
    if (kind.empty())
        end_->before += ContentLine(newHead, value);
    else
        replace(kind.front(), value, drop);
}

void Patcher::name(const std::string& fio)
{
    std::string parts;
    vcard::AppendNameParts(parts, fio);
    if (!n_.empty()) {
        // Honorific prefixes and suffixes are no part of the book's name.
        const std::vector<std::string_view> old = RawComponents(n_.front()->prop->value, ';');
        if (old.size() > 3) {
            parts.resize(parts.size() - 2);
            for (std::size_t i = 3; i < old.size(); ++i) {
                parts += ';';
                parts.append(old[i]);
            }
        }
        replace(n_.front(), parts);
    }
    const std::string fn = Escaped(fio);
    if (!fn_.empty())
        replace(fn_.front(), fn);
    else if (!n_.empty())
        n_.front()->after += ContentLine("FN", fn);
    else if (!fio.empty())
        (versionLine_ ? versionLine_ : begin_)->after +=
            ContentLine("N", parts) + ContentLine("FN", fn);
}

void Patcher::phones(const std::array<std::string, 3>& wanted)
{
    const std::array<const std::string*, 3> now = {
        &current_.Phone1, &current_.Phone2, &current_.Phone3};
    // The telephones that must stay, for the phones' places: the mapping
    // takes the first three that are not pagers, voice numbers before faxes.
    std::size_t keep = tel_.size() > 3 ? 3 : 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!wanted[k].empty())
            keep = std::max(keep, k + 1);
    }
    const std::size_t have = std::min<std::size_t>(tel_.size(), 3);
    for (std::size_t k = 0; k < have; ++k) {
        if (wanted[k] == *now[k])
            continue;
        if (k < keep)
            replace(tel_[k], PhoneValue(tel_[k], wanted[k]));
        else
            remove(tel_[k]);
    }
    std::string added;
    for (std::size_t k = have; k < keep; ++k) {
        added +=
            ContentLine(version_ == Version::V40 ? "TEL;VALUE=text;TYPE=voice" : "TEL;TYPE=VOICE",
                        PhoneValue(nullptr, wanted[k]));
    }
    if (added.empty())
        return;
    // After the last voice number, ahead of every fax in the mapping's order.
    if (voices_ != 0)
        tel_[voices_ - 1]->after += added;
    else if (!tel_.empty())
        tel_.back()->after += added;
    else if (!anyTel_.empty())
        anyTel_.back()->after += added;
    else
        end_->before += added;
}

void Patcher::pager(const std::string& number)
{
    if (!pager_.empty()) {
        if (number.empty())
            clearFirst(pager_);
        else
            replace(pager_.front(), PhoneValue(pager_.front(), number));
    } else if (!number.empty()) {
        const std::string line =
            ContentLine(version_ == Version::V40 ? "TEL;VALUE=text;TYPE=pager" : "TEL;TYPE=PAGER",
                        PhoneValue(nullptr, number));
        (anyTel_.empty() ? end_->before : anyTel_.back()->after) += line;
    }
}

void Patcher::address(const std::string& address)
{
    // The book does not know the address's parts: the whole of it is the
    // street. A label of the old address would show it still.
    // Without an ADR the mapping reads the address from LABEL: it goes too.
    if (adr_.empty()) {
        for (Line* label : label_)
            remove(label);
    }
    if (address.empty())
        clearFirst(adr_, ";;;;;;", {"LABEL"});
    else
        setFirst(adr_, ";;" + Escaped(address) + ";;;;", "ADR", {"LABEL"});
}

void Patcher::job(const std::string& job)
{
    if (job.empty()) {
        clearFirst(title_);
        clearFirst(org_);
        return;
    }
    // The book joins TITLE and ORG by ", ": a job that still ends in the
    // organisation keeps it, and only the position changes.
    const std::string org = org_.empty() ? std::string() : MappedJob(*org_.front()->prop);
    if (!org.empty() && job == org) {
        clearFirst(title_);
    } else if (!org.empty() && job.size() > org.size() + 2 &&
               std::string_view(job).substr(job.size() - org.size() - 2) == ", " + org) {
        setFirst(
            title_, Escaped(std::string_view(job).substr(0, job.size() - org.size() - 2)), "TITLE");
    } else {
        setFirst(title_, Escaped(job), "TITLE");
        clearFirst(org_);
    }
}

void Patcher::email(const std::string& email)
{
    if (email.empty())
        clearFirst(email_);
    else
        setFirst(
            email_, Escaped(email), version_ == Version::V40 ? "EMAIL" : "EMAIL;TYPE=INTERNET");
}

void Patcher::url(const std::string& url)
{
    if (url.empty())
        clearFirst(url_);
    else
        setFirst(url_, Escaped(url), "URL");
}

void Patcher::nicknames(const std::string& nik)
{
    // The book holds every nickname in one text: one property gives it.
    for (std::size_t i = nik.empty() ? 0 : 1; i < nickname_.size(); ++i)
        remove(nickname_[i]);
    if (!nik.empty())
        setFirst(nickname_, Escaped(nik), "NICKNAME");
}

void Patcher::birthday(bool known, const Date& date)
{
    std::string value;
    vcard::AppendDate(value, date, version_);
    if (known) {
        // A year to omit would make the new date one without a year, and
        // a date given as text no date to other programs.
        if (!bday_.empty() && EqualsNoCase(bday_.front()->prop->param("VALUE"), "text"))
            replace(bday_.front(), value, {"X-APPLE-OMIT-YEAR", "VALUE"});
        else if (!bday_.empty())
            replace(bday_.front(), value, {"X-APPLE-OMIT-YEAR"});
        else if (!unknownBday_.empty())
            unknownBday_.front()->before += ContentLine("BDAY", value);
        else
            end_->before += ContentLine("BDAY", value);
        for (Line* line : unknownBday_)
            remove(line);
        return;
    }
    for (Line* line : bday_)
        remove(line);
    for (std::size_t i = 1; i < unknownBday_.size(); ++i)
        remove(unknownBday_[i]);
    setFirst(unknownBday_, value, vcard::kUnknownBirthdayProperty);
}

void Patcher::exact(int i, const std::string& text)
{
    Kind& kind = exact_[static_cast<std::size_t>(i)];
    std::string line;
    if (HasControls(text)) {
        std::string value;
        vcard::AppendPercentEncoded(value, text);
        line = ContentLine(vcard::kExactProperties[i], value);
    }
    for (std::size_t k = 1; k < kind.size(); ++k)
        remove(kind[k]);
    if (kind.empty())
        end_->before += line;
    else if (line.empty())
        remove(kind.front());
    else
        kind.front()->replacement = std::move(line);
}

std::string Patcher::text() const
{
    std::size_t size = bom_.size();
    for (const Line& line : lines_)
        size += line.raw.size() + line.before.size() + line.after.size() + 16;
    std::string out;
    out.reserve(size);
    out.append(bom_);
    for (const Line& line : lines_) {
        out += line.before;
        if (!line.removed)
            out.append(line.replacement ? std::string_view(*line.replacement) : line.raw);
        out += line.after;
    }
    return out;
}

}  // namespace

std::string PatchCard(std::string_view cardText, const Entry& values, unsigned fields)
{
    Patcher patch(cardText);
    const Entry& now = patch.current();
    auto changes = [&](Field f) {
        return (fields & FieldBit(f)) != 0 && values.text(f) != now.text(f);
    };

    if (changes(Field::FIO))
        patch.name(values.FIO);
    if (changes(Field::Phone1) || changes(Field::Phone2) || changes(Field::Phone3)) {
        std::array<std::string, 3> wanted;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto f =
                static_cast<Field>(static_cast<int>(Field::Phone1) + static_cast<int>(k));
            wanted[k] = changes(f) ? values.text(f) : now.text(f);
        }
        patch.phones(wanted);
    }
    if (changes(Field::Pager))
        patch.pager(values.Pager);
    if (changes(Field::Adress))
        patch.address(values.Adress);
    if (changes(Field::Job))
        patch.job(values.Job);
    if (changes(Field::Email))
        patch.email(values.Email);
    if (changes(Field::URL))
        patch.url(values.URL);
    if (changes(Field::Nik))
        patch.nicknames(values.Nik);
    for (int i = 0; i < kFieldCount; ++i) {
        if (changes(static_cast<Field>(i)))
            patch.exact(i, values.text(static_cast<Field>(i)));
    }
    if ((fields & kBirthdayBit) != 0 &&
        (values.BirthdayKnown != now.BirthdayKnown || values.Birthday != now.Birthday))
        patch.birthday(values.BirthdayKnown, values.Birthday);
    return patch.text();
}

std::string NewCard(const Entry& values, std::string_view uid)
{
    std::string out;
    vcard::WriteCard(out, values, Version::V30);
    if (!uid.empty()) {
        static constexpr char kEnd[] = "END:VCARD\r\n";
        out.insert(out.size() - std::strlen(kEnd), ContentLine("UID", Escaped(uid)));
    }
    return out;
}

std::optional<std::string> CardUid(std::string_view cardText)
{
    vcard::Reader reader(cardText);
    Card card;
    if (!reader.next(card))
        return std::nullopt;
    for (const Property& p : card.properties) {
        if (p.name == "UID") {
            std::string uid = vcard::Unescape(Trim(p.value));
            if (uid.empty())
                return std::nullopt;
            return uid;
        }
    }
    return std::nullopt;
}

}  // namespace kestovar::sync
