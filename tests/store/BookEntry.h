#pragma once
// An entry as a test writes it: the same data as a record in memory, to hand
// to the book, and as the bytes of a fixture, written independently.

#include "BookBytes.h"

#include "store/UFileWorkKV.h"

#include <cstdint>
#include <vector>

namespace booktest {

struct Entry {
    const char* name;
    const char* phone = "";
    std::uint16_t year = 1970, month = 3, day = 5;
    bool known = true;

    kestovar::TRecData data() const
    {
        kestovar::TRecData r;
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

inline std::vector<Rec> Recs(const std::vector<Entry>& entries)
{
    std::vector<Rec> out;
    for (const Entry& e : entries)
        out.push_back(e.rec());
    return out;
}

} // namespace booktest
