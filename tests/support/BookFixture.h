#pragma once
// Book files for the window tests, written byte by byte: a 28-byte header
// with the widths of a new book, then one fixed-length record per entry.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace booktest {

struct Contact {
    Contact(QString fio = {}, QString phone1 = {}, QString adress = {}, int year = 1970,
            int month = 1, int day = 1, bool known = false)
        : fio(std::move(fio)),
          phone1(std::move(phone1)),
          adress(std::move(adress)),
          year(year),
          month(month),
          day(day),
          known(known)
    {
    }
    QString fio;
    QString phone1;
    QString adress;
    int year, month, day;
    bool known;
};

// Cyrillic letters, Ё/ё and ASCII in code page 1251; enough for the fixtures.
inline QByteArray ToCp1251(const QString& text)
{
    QByteArray out;
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80)
            out.append(char(u));
        else if (u >= 0x0410 && u <= 0x044F)
            out.append(char(0xC0 + (u - 0x0410)));
        else if (u == 0x0401)
            out.append(char(0xA8));
        else if (u == 0x0451)
            out.append(char(0xB8));
        else
            throw std::invalid_argument("fixture text outside the test's cp1251 table");
    }
    return out;
}

inline void PutWord(QByteArray& bytes, std::uint16_t w)
{
    bytes.append(char(w & 0xFF));
    bytes.append(char(w >> 8));
}

// LenFIO, LenPhone, LenAdress, LenJob, LenEmail, LenURL, LenPager, LenNik.
using Widths = std::array<int, 8>;
// Those of a new book: record length 745.
constexpr Widths kNewBookWidths = {99, 15, 99, 99, 99, 99, 99, 99};

inline QByteArray Header(std::uint16_t count, const Widths& widths)
{
    QByteArray h("BaseFileKestovar ");
    for (int w : widths)
        h.append(char(w));
    h.append('\0');  // reserved
    PutWord(h, count);
    return h;
}

inline QByteArray Record(const Contact& e, const Widths& widths)
{
    auto slot = [](const QString& text, int width) {
        QByteArray b = ToCp1251(text);
        if (b.size() > width)
            throw std::invalid_argument("fixture text longer than its field");
        b.append(QByteArray(width - b.size(), '\0'));
        return b;
    };
    QByteArray r;
    r += slot(e.fio, widths[0]);
    r += slot(e.phone1, widths[1]);
    r += slot({}, widths[1]);
    r += slot({}, widths[1]);
    r += slot(e.adress, widths[2]);
    for (int i = 3; i < 8; ++i)  // Job, Email, URL, Pager, Nik
        r += slot({}, widths[i]);
    PutWord(r, std::uint16_t(e.year));
    PutWord(r, std::uint16_t(e.month));
    PutWord(r, std::uint16_t(e.day));
    r.append(e.known ? '\1' : '\0');
    return r;
}

// A program folder of its own, removed with the object.
class ProgramFolder {
public:
    ProgramFolder()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
    }
    std::string path() const { return dir_.path().toStdString(); }
    QString file(const char* name) const
    {
        return QDir(dir_.path()).filePath(QString::fromLatin1(name));
    }

    void writeFile(const char* name, const QByteArray& bytes) const
    {
        QFile f(file(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write fixture file");
    }

    // Book.dat with these entries as records 0, 1, ...
    void writeBook(const std::vector<Contact>& entries, const Widths& widths = kNewBookWidths) const
    {
        QByteArray bytes = Header(std::uint16_t(entries.size()), widths);
        const int length = widths[0] + 3 * widths[1] + widths[2] + widths[3] + widths[4] +
                           widths[5] + widths[6] + widths[7] + 7;
        bytes.reserve(bytes.size() + qsizetype(entries.size()) * length);
        for (const Contact& e : entries)
            bytes += Record(e, widths);
        writeFile("Book.dat", bytes);
    }

private:
    QTemporaryDir dir_;
};

}  // namespace booktest
