#include "birthday/BirthdayScan.h"

#include "base/Errors.h"
#include "base/File.h"
#include "base/ProgramFiles.h"
#include "settings/IniFile.h"
#include "store/BookFormat.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace kestovar {

namespace {

constexpr const char* kIniSection = "Kestovar";
// Days until the birthday on each (month, day) of the calendar, -1 where it
// lies outside the interval: the per-record work is then a table lookup.
// This year's date counts when it is within the interval, next year's only
// when this year's is not; the differences are signed, so a date already
// passed this year never counts from this year.
class DaysAhead {
public:
    DaysAhead(const Date& today, int interval)
    {
        const auto y = static_cast<std::uint16_t>(today.Year);
        const std::int32_t t = DayNumber(
            y, static_cast<std::uint16_t>(today.Month), static_cast<std::uint16_t>(today.Day));
        const auto inRange = [interval](std::int32_t d) { return d >= 0 && d <= interval; };
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= 31; ++d) {
                const auto bm = static_cast<std::uint16_t>(m), bd = static_cast<std::uint16_t>(d);
                const std::int32_t a = DayNumber(y, bm, bd) - t;
                const std::int32_t b = DayNumber(static_cast<std::uint16_t>(y + 1), bm, bd) - t;
                days_[m][d] = inRange(a) ? a : inRange(b) ? b : -1;
            }
        }
    }
    int operator()(int month, int day) const { return days_[month][day]; }

private:
    std::int32_t days_[13][32] = {};
};

}  // namespace

bool FindBirthdays(const std::string& programFolder, const Date& today, std::uint8_t& Day,
                   std::vector<DueBirthday>& BDayList)
{
    BDayList.clear();
    // A book that cannot be read has no birthdays to tell of; something else
    // in its place (a FIFO, a folder) is refused, never waited on.
    const std::string path = ProgramFiles(programFolder).bookDat();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw IoError::NotRegularFile(path);
    std::optional<ByteFile> dat;
    try {
        dat.emplace(path, ByteFile::Mode::ReadOnly);
    } catch (const IoError& e) {
        if (e.code() == 0)
            throw;  // replaced by something else meanwhile
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(dat->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    const IniFile ini(ProgramFiles(programFolder).settings());
    Day = static_cast<std::uint8_t>(ini.readInteger(kIniSection, "Day", Day) & 0xFF);

    std::uint8_t head[kHeaderSize];
    if (dat->readSome(head, kHeaderSize) < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    const Offsets offsets = CalcOffsets(BookHeader::Decode(head));
    const std::size_t recLen = offsets.recordLength();
    const std::size_t birthday = offsets.birthday();
    const DaysAhead daysAhead(today, Day);

    // Record numbers are 16-bit: records past the largest book are not
    // entries of it, as the load does not list them either. An incomplete
    // last record (an append cut short) is no entry; the next load of the
    // book cuts it off.
    const std::uint64_t size = dat->size();
    const std::size_t records = size < kHeaderSize
                                    ? 0
                                    : static_cast<std::size_t>(std::min<std::uint64_t>(
                                          kMaxRecords, (size - kHeaderSize) / recLen));
    try {
        ForEachRecordBlock(
            *dat,
            offsets,
            0,
            records,
            [&](std::size_t first, const std::uint8_t* block, std::size_t k) {
                for (std::size_t j = 0; j < k; ++j) {
                    // The same checks as ReadRecord: every record's birthday
                    // words must be a date, whether or not the birthday is known.
                    const std::uint8_t* t = block + j * recLen + birthday;
                    const Date date = BirthdayWords(t);
                    if (t[6] == 0)
                        continue;
                    if (const int days = daysAhead(date.Month, date.Day); days >= 0)
                        BDayList.push_back({static_cast<std::uint16_t>(first + j), days});
                }
            });
    } catch (const IoError& e) {
        // Cut short meanwhile (the window deleted an entry): as when the
        // book ended there, the birthdays of the records read stand.
        if (e.code() != IoError::ReadBeyondEnd().code())
            throw;
    }
    return !BDayList.empty();
}

bool CheckedToday(const std::string& programFolder, const Date& today,
                  std::string_view shortDateFormat, bool& Always, Date& LastDate, bool* Recorded)
{
    // The start-up check is a start of its own: replacements that a crash
    // interrupted leave their temporary files.
    RemoveReplacementLeftovers(programFolder);
    IniFile ini(ProgramFiles(programFolder).settings());
    Always = ini.readBool(kIniSection, "Always", Always);
    LastDate = ini.readDate(kIniSection, "LastDate", LastDate, shortDateFormat, today.Year);
    if (Recorded)
        *Recorded = false;
    if (LastDate == today)
        return true;
    if (!Recorded) {
        ini.writeDate(kIniSection, "LastDate", today, shortDateFormat);
        return false;
    }
    try {
        ini.writeDate(kIniSection, "LastDate", today, shortDateFormat);
        *Recorded = true;
    } catch (const KestovarError&) {
        // The caller tells of it: a settings file made read-only must not
        // keep the check from running.
    }
    return false;
}

}  // namespace kestovar
