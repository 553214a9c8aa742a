#include "vcard/VCardMapping.h"

#include <array>
#include <cstdio>
#include <optional>

namespace kestovar::vcard {

namespace {

// A line break inside a value has no place in a one-line field.
std::string OneLine(std::string text, std::string_view lineBreak)
{
    if (text.find('\n') == std::string::npos && text.find('\r') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out += lineBreak;
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::string JoinNonEmpty(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

std::string Text(const Property& p)
{
    return OneLine(Unescape(p.value), " ");
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A telephone number; 4.0 may write it as a tel: address.
std::string Phone(const Property& p)
{
    std::string value = Text(p);
    if (StartsWithNoCase(value, "tel:"))
        value.erase(0, 4);
    return value;
}

bool Digits(std::string_view s, std::size_t n)
{
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

int Number(std::string_view s, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

struct Birthday {
    enum class Kind { Date, NoYear, Unreadable } kind = Kind::Unreadable;
    Date date;
};

// YYYY-MM-DD, YYYYMMDD, either with a time after it; --MM-DD or --MMDD
// without a year. omitYear: Apple's way of writing a birthday without a
// year (a year that stands for none).
Birthday ParseBirthday(std::string_view s, std::string_view omitYear = {})
{
    Birthday b;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (const auto t = s.find_first_of("Tt "); t != std::string_view::npos)
        s = s.substr(0, t);
    int year = 0, month = 0, day = 0;
    if (s.size() == 10 && Digits(s, 4) && s[4] == '-' && Digits(s.substr(5), 2) && s[7] == '-' &&
        Digits(s.substr(8), 2)) {
        year = Number(s, 0, 4), month = Number(s, 5, 2), day = Number(s, 8, 2);
    } else if (s.size() == 8 && Digits(s, 8)) {
        year = Number(s, 0, 4), month = Number(s, 4, 2), day = Number(s, 6, 2);
    } else if (s.size() == 7 && s.substr(0, 2) == "--" && Digits(s.substr(2), 2) && s[4] == '-' &&
               Digits(s.substr(5), 2)) {
        month = Number(s, 2, 2), day = Number(s, 5, 2);
    } else if (s.size() == 6 && s.substr(0, 2) == "--" && Digits(s.substr(2), 4)) {
        month = Number(s, 2, 2), day = Number(s, 4, 2);
    } else {
        return b;
    }
    if (year != 0 && !omitYear.empty() && std::to_string(year) == omitYear)
        year = 0;
    // A year 2000 (a leap year) holds every day a year-less date can name.
    if (!IsValidDate(year == 0 ? 2000 : year, month, day))
        return b;
    b.kind = year == 0 ? Birthday::Kind::NoYear : Birthday::Kind::Date;
    b.date = Date{year == 0 ? 2000 : year, month, day};
    return b;
}

// ---- Writing -------------------------------------------------------------------

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// One content line, folded so that no line passes 75 octets and no UTF-8
// character is split.
void AppendLine(std::string& out, std::string_view line)
{
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = 74;  // the leading space counts
    }
    out.append(line);
    out += "\r\n";
}

void AppendProperty(std::string& out, std::string_view nameAndParams, std::string_view escapedValue)
{
    std::string line;
    line.reserve(nameAndParams.size() + 1 + escapedValue.size());
    line.append(nameAndParams);
    line += ':';
    line.append(escapedValue);
    AppendLine(out, line);
}

std::string DateText(const Date& d, Version version)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, version == Version::V40 ? "%04d%02d%02d" : "%04d-%02d-%02d",
                  d.Year, d.Month, d.Day);
    return buf;
}

// N from the name: family, given, the rest. A name that would not come back
// the same from its parts (spaces at its ends, two in a row) stays whole in
// the family part.
std::string NameParts(const std::string& fio)
{
    std::vector<std::string> parts(3);
    const auto first = fio.find(' ');
    parts[0] = fio.substr(0, first);
    if (first != std::string::npos) {
        const auto second = fio.find(' ', first + 1);
        parts[1] = fio.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        if (second != std::string::npos)
            parts[2] = fio.substr(second + 1);
    }
    if (JoinNonEmpty(parts, " ") != fio)
        parts = {fio, "", ""};
    return Escape(parts[0]) + ';' + Escape(parts[1]) + ';' + Escape(parts[2]) + ";;";
}

} // namespace

CardEntry MapCard(const Card& card, const Date& noBirthday)
{
    CardEntry e;
    TRecData& r = e.rec;
    r.Birthday = noBirthday;
    r.BirthdayKnown = false;

    const Property* n = nullptr;
    const Property* fn = nullptr;
    const Property* adr = nullptr;
    const Property* title = nullptr;
    const Property* org = nullptr;
    const Property* email = nullptr;
    const Property* url = nullptr;
    const Property* bday = nullptr;
    const Property* unknownBday = nullptr;
    std::vector<std::string> nicknames;
    std::vector<std::string> phones;
    std::vector<std::string> extraPhones;
    bool pager = false;

    for (const Property& p : card.properties) {
        const std::string& name = p.name;
        if (name == "N") {
            n = n ? n : &p;
        } else if (name == "FN") {
            fn = fn ? fn : &p;
        } else if (name == "TEL") {
            std::string number = Phone(p);
            if (p.hasType("PAGER")) {
                if (!pager)
                    r.Pager = std::move(number);
                else if (!number.empty())
                    extraPhones.push_back(std::move(number));
                pager = true;
            } else if (phones.size() < 3) {
                phones.push_back(std::move(number));
            } else if (!number.empty()) {
                extraPhones.push_back(std::move(number));
            }
        } else if (name == "ADR") {
            adr = adr ? adr : &p;
        } else if (name == "TITLE") {
            title = title ? title : &p;
        } else if (name == "ORG") {
            org = org ? org : &p;
        } else if (name == "EMAIL") {
            email = email ? email : &p;
        } else if (name == "URL") {
            url = url ? url : &p;
        } else if (name == "NICKNAME") {
            for (std::string& nick : SplitComponents(p.value, ','))
                nicknames.push_back(OneLine(std::move(nick), " "));
        } else if (name == "BDAY") {
            bday = bday ? bday : &p;
        } else if (name == kUnknownBirthdayProperty) {
            unknownBday = unknownBday ? unknownBday : &p;
        }
    }

    if (n) {
        auto parts = SplitComponents(n->value);
        parts.resize(3);
        for (auto& part : parts)
            part = OneLine(std::move(part), " ");
        r.FIO = JoinNonEmpty(parts, " ");
    }
    if (r.FIO.empty() && fn)
        r.FIO = Text(*fn);
    e.hasName = !r.FIO.empty();

    for (std::size_t i = 0; i < phones.size(); ++i)
        r.text(static_cast<Field>(static_cast<int>(Field::Phone1) + static_cast<int>(i))) = phones[i];
    if (!extraPhones.empty())
        e.notes.push_back("телефоны сверх трёх не перенесены: " + JoinNonEmpty(extraPhones, ", "));

    if (adr) {
        auto parts = SplitComponents(adr->value);
        for (auto& part : parts)
            part = OneLine(std::move(part), ", ");
        r.Adress = JoinNonEmpty(parts, ", ");
    }
    std::vector<std::string> job;
    if (title)
        job.push_back(Text(*title));
    if (org) {
        auto units = SplitComponents(org->value);
        for (auto& unit : units)
            unit = OneLine(std::move(unit), " ");
        job.push_back(JoinNonEmpty(units, ", "));
    }
    r.Job = JoinNonEmpty(job, ", ");
    if (email)
        r.Email = Text(*email);
    if (url)
        r.URL = Text(*url);
    r.Nik = JoinNonEmpty(nicknames, ", ");

    if (bday) {
        const std::string text = Text(*bday);
        const Birthday b = ParseBirthday(text, bday->param("X-APPLE-OMIT-YEAR"));
        if (b.kind == Birthday::Kind::Date) {
            r.Birthday = b.date;
            r.BirthdayKnown = true;
        } else if (b.kind == Birthday::Kind::NoYear) {
            r.Birthday = b.date;
            e.notes.push_back("день рождения без года («" + text +
                              "») нельзя сохранить как известный: он записан как неизвестный");
        } else {
            e.notes.push_back("день рождения «" + text + "» не распознан и не перенесён");
        }
    } else if (unknownBday) {
        const Birthday b = ParseBirthday(Text(*unknownBday));
        if (b.kind == Birthday::Kind::Date)
            r.Birthday = b.date;
    }
    return e;
}

void WriteCard(std::string& out, const TRecData& rec, Version version)
{
    const bool v4 = version == Version::V40;
    out += "BEGIN:VCARD\r\n";
    out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    AppendProperty(out, "N", NameParts(rec.FIO));
    AppendProperty(out, "FN", Escape(rec.FIO));

    // Empty telephones before a later one keep its place.
    const std::array<const std::string*, 3> phones = {&rec.Phone1, &rec.Phone2, &rec.Phone3};
    std::size_t used = 0;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        if (!phones[i]->empty())
            used = i + 1;
    }
    for (std::size_t i = 0; i < used; ++i)
        AppendProperty(out, v4 ? "TEL;VALUE=text;TYPE=voice" : "TEL;TYPE=VOICE", Escape(*phones[i]));
    if (!rec.Pager.empty())
        AppendProperty(out, v4 ? "TEL;VALUE=text;TYPE=pager" : "TEL;TYPE=PAGER", Escape(rec.Pager));
    // The whole address as the street: the book does not know its parts.
    if (!rec.Adress.empty())
        AppendProperty(out, "ADR", ";;" + Escape(rec.Adress) + ";;;;");
    if (!rec.Job.empty())
        AppendProperty(out, "TITLE", Escape(rec.Job));
    if (!rec.Email.empty())
        AppendProperty(out, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", Escape(rec.Email));
    if (!rec.URL.empty())
        AppendProperty(out, "URL", Escape(rec.URL));
    if (!rec.Nik.empty())
        AppendProperty(out, "NICKNAME", Escape(rec.Nik));
    if (rec.BirthdayKnown)
        AppendProperty(out, "BDAY", DateText(rec.Birthday, version));
    else
        AppendProperty(out, kUnknownBirthdayProperty, DateText(rec.Birthday, version));
    out += "END:VCARD\r\n";
}

} // namespace kestovar::vcard
