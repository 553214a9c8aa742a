#pragma once
// An entry as a test writes it: the same data as a record in memory, to hand
// to the book, and as the bytes of a fixture, written independently.

#include "support/BookBytes.h"

#include "store/BookFormat.h"

#include <cstdint>
#include <vector>

namespace booktest {

struct Contact {
    const char* name;
    const char* phone = "";
    std::uint16_t year = 1970, month = 3, day = 5;
    bool known = true;

    kestovar::Entry data() const
    {
        kestovar::Entry r;
        r.FIO = name;
        r.Phone1 = phone;
        r.Birthday = kestovar::Date{year, month, day};
        r.BirthdayKnown = known;
        return r;
    }
    Rec rec() const
    {
        Rec r = Named(name);
        r.text[1] = Cp(phone);
        r.year = year;
        r.month = month;
        r.day = day;
        r.known = known ? 1 : 0;
        return r;
    }
};

inline std::vector<Rec> Recs(const std::vector<Contact>& entries)
{
    std::vector<Rec> out;
    for (const Contact& e : entries)
        out.push_back(e.rec());
    return out;
}

// Five entries, records 0..4; in list order: Абрамов 2, Борисов 4, Петров 0,
// Сидоров 1, Яковлев 3.
inline const std::vector<Contact> kFive = {{"Петров", "111"},
                                           {"Сидоров", "222"},
                                           {"Абрамов", "333"},
                                           {"Яковлев", "444"},
                                           {"Борисов", "555"}};
inline const std::vector<std::uint16_t> kFiveIdx = {2, 4, 0, 1, 3};

}  // namespace booktest
