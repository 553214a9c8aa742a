// The settings file's reader and writer over any bytes: reads give a value
// or the default, and a write changes that one value only: it reads back as
// written, every other value reads as before, and writing it again changes
// no byte.
//
// Input: which section and key to write (one byte each), the value (four
// bytes), then the file.

#include "FuzzInput.h"

#include "base/Errors.h"
#include "settings/IniFile.h"

#include <array>
#include <optional>

using namespace kestovar;

namespace {

// Sections and keys of the program, one in another letter case, one that
// no file of the program has.
constexpr std::array<std::string_view, 4> kSections = {"Kestovar", "Colors", "kESTOVAR", "Other"};
constexpr std::array<std::string_view, 6> kKeys = {
    "Day", "LastDate", "Always", "Left", "clBackground", "dAY"};

using Values = std::array<std::array<std::optional<std::string>, kKeys.size()>, kSections.size()>;

Values ReadEverything(const IniFile& ini)
{
    Values values;
    for (std::size_t s = 0; s < kSections.size(); ++s)
        for (std::size_t k = 0; k < kKeys.size(); ++k)
            values[s][k] = ini.readString(kSections[s], kKeys[k]);
    return values;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::size_t section = in.byte() % kSections.size();
    const std::size_t key = in.byte() % kKeys.size();
    const auto value = static_cast<std::int32_t>(in.word() | (std::uint32_t(in.word()) << 16));

    const std::string& folder = fuzz::ScratchFolder();
    fuzz::EmptyScratchFolder();
    const std::string path = folder + "/Kestovar.ini";
    fuzz::WriteFile(path, in.rest());
    IniFile ini(path);

    const Values before = ReadEverything(ini);
    (void)ini.readInteger(kSections[section], kKeys[key], 7);
    (void)ini.readDate(kSections[section], kKeys[key], Date{}, "dd.MM.yyyy", 2026);
    (void)ini.readDate(kSections[section], kKeys[key], Date{}, "M/d/yy", 2026);

    try {
        ini.writeInteger(kSections[section], kKeys[key], value);
    } catch (const KestovarError&) {
        fuzz::Fail("a write into a writable folder failed");
    }
    if (ini.readInteger(kSections[section], kKeys[key], value == 0 ? 1 : 0) != value)
        fuzz::Fail("the value written does not read back");
    const Values after = ReadEverything(ini);
    for (std::size_t s = 0; s < kSections.size(); ++s)
        for (std::size_t k = 0; k < kKeys.size(); ++k)
            if (!(SameName(kSections[s], kSections[section]) && SameName(kKeys[k], kKeys[key])) &&
                after[s][k] != before[s][k])
                fuzz::Fail("a write changed another value");

    const std::string written = fuzz::ReadFile(path);
    ini.writeInteger(kSections[section], kKeys[key], value);
    if (fuzz::ReadFile(path) != written)
        fuzz::Fail("writing the same value again changed the file");
    return 0;
}
