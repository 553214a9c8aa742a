// The upcoming-birthday scan over any bytes in Book.dat: it lists birthdays
// or raises one of the program's errors, and what it lists are whole records
// in record order, each within the interval.
//
// Input: the interval (one byte), today (year from 1900, month and day, one
// byte each), then Book.dat.

#include "FuzzInput.h"

#include "base/Errors.h"
#include "base/ProgramFiles.h"
#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <sys/stat.h>

using namespace kestovar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::uint8_t day = in.byte();
    const std::uint8_t interval = day;
    // Any day from 1900 to 2155, leap days included.
    Date today;
    today.Year = 1900 + in.byte();
    today.Month = 1 + in.byte() % 12;
    today.Day = 1 + in.byte() % DaysInMonth(today.Year, today.Month);
    const std::string_view dat = in.rest();

    const std::string& folder = fuzz::ScratchFolder();
    fuzz::EmptyScratchFolder();
    const ProgramFiles files(folder);
    fuzz::WriteFile(files.bookDat(), dat);

    std::vector<DueBirthday> list;
    bool found = false;
    try {
        found = FindBirthdays(folder, today, day, list);
    } catch (const KestovarError&) {
        return 0;
    }
    if (found != !list.empty())
        fuzz::Fail("the result and the list disagree");
    if (day != interval)
        fuzz::Fail("the interval changed without a settings file");
    if (dat.size() < kHeaderSize) {
        if (found)
            fuzz::Fail("birthdays found in a book without a header");
        return 0;
    }
    const auto header = BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(dat.data()));
    const std::size_t records = (dat.size() - kHeaderSize) / CalcOffsets(header).recordLength();
    long last = -1;
    for (const DueBirthday& item : list) {
        if (item.RecNo >= records || long(item.RecNo) <= last)
            fuzz::Fail("a listed record is not a whole record in order");
        if (item.Days < 0 || item.Days > interval)
            fuzz::Fail("a listed birthday lies outside the interval");
        last = item.RecNo;
    }
    return 0;
}
