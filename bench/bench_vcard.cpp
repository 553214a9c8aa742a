// The vCard import and export against the least they must do, measured in
// the same run:
//   import of 10,000 cards into an empty book  vs  reading the card file, and
//     writing the same records (Book.dat) with one flush;
//   export of a 65535-entry book to a file      vs  reading Book.dat, and
//     writing the same vCard bytes to a file the same way (atomically).
//
// The cards are generated here; the big book is made by importing them.

#include "TempRoot.h"
#include "base/File.h"
#include "vcard/VCardBook.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace kestovar;
using namespace kestovar::vcard;
using benchfiles::TempRoot;

namespace {

const Date kToday{2026, 12, 13};

const char* const kSurnames[] = {"Иванов",
                                 "Смирнов",
                                 "Кузнецов",
                                 "Попов",
                                 "Васильев",
                                 "Петров",
                                 "Соколов",
                                 "Михайлов",
                                 "Новиков",
                                 "Фёдоров",
                                 "Морозов",
                                 "Волков",
                                 "Алексеев",
                                 "Лебедев",
                                 "Семёнов",
                                 "Егоров"};
const char* const kFirstNames[] = {"Александр",
                                   "Алексей",
                                   "Андрей",
                                   "Борис",
                                   "Василий",
                                   "Виктор",
                                   "Владимир",
                                   "Дмитрий",
                                   "Евгений",
                                   "Иван",
                                   "Игорь",
                                   "Михаил",
                                   "Николай",
                                   "Олег",
                                   "Павел",
                                   "Сергей"};
const char* const kPatronymics[] = {"Александрович",
                                    "Борисович",
                                    "Викторович",
                                    "Дмитриевич",
                                    "Иванович",
                                    "Михайлович",
                                    "Петрович",
                                    "Сергеевич"};

// n cards as Google writes them (3.0), every one a different person.
const std::string& Cards(std::size_t n)
{
    static std::map<std::size_t, std::string> made;
    std::string& text = made[n];
    if (!text.empty())
        return text;
    char buf[512];
    for (std::size_t i = 0; i < n; ++i) {
        const char* family = kSurnames[i % 16];
        const char* given = kFirstNames[(i / 16) % 16];
        const char* middle = kPatronymics[(i / 256) % 8];
        std::snprintf(buf,
                      sizeof buf,
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s %s %s\r\nN:%s;%s;%s;;\r\n"
                      "TEL;TYPE=CELL:8-916-%07zu\r\nTEL;TYPE=HOME:8-495-%07zu\r\n"
                      "EMAIL;TYPE=INTERNET:user%zu@example.ru\r\n"
                      "ADR;TYPE=HOME:;;ул. Ленина\\, д. %zu;Москва;;1%05zu;Россия\r\n"
                      "BDAY:%04zu-%02zu-%02zu\r\nEND:VCARD\r\n",
                      given,
                      middle,
                      family,
                      family,
                      given,
                      middle,
                      i,
                      (i * 7919) % 10000000,
                      i,
                      i % 200,
                      i,
                      1940 + i % 70,
                      1 + i % 12,
                      1 + i % 28);
        text += buf;
    }
    return text;
}

// A folder of its own, emptied.
std::string FreshFolder(const std::string& name)
{
    const std::string folder = TempRoot() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Reads a whole file with plain reads into a buffer of its size.
std::string ReadWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
    return bytes;
}

// Puts what the setup left (the last round's files removed, new ones made)
// on the disk before the timing resumes, so that the first flush that is
// timed does not commit it too.
void SettleDisk(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
}

// An empty book as the program leaves it after its first start.
std::string EmptyBook(const std::string& name)
{
    const std::string folder = FreshFolder(name);
    const auto header = BookHeader::NewBook().Encode();
    ReplaceFileAtomically(folder + "/Book.dat", header.data(), header.size());
    ReplaceFileAtomically(folder + "/Book.idx", nullptr, 0);
    return folder;
}

// ---- Import ---------------------------------------------------------------

void ImportCardsIntoEmptyBook(benchmark::State& state)
{
    const std::string& text = Cards(static_cast<std::size_t>(state.range(0)));
    const std::string cardFile = TempRoot() + "/cards.vcf";
    ReplaceFileAtomically(cardFile, text.data(), text.size());
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = EmptyBook("import");
        SettleDisk(folder);
        state.ResumeTiming();
        // Read straight into the source, which the import takes as it is, as
        // kestovar-vcard does: no copy of the file's bytes.
        std::vector<Source> sources(1);
        sources[0].name = "cards.vcf";
        sources[0].bytes = ReadWhole(cardFile);
        const ImportResult r = ImportCards(folder, sources, {}, kToday);
        if (r.added != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("not every card was added");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with --dry-run: reading, mapping and fitting the cards without
// writing, to tell the parsing from the writing.
void ImportCardsDryRun(benchmark::State& state)
{
    const std::string& text = Cards(static_cast<std::size_t>(state.range(0)));
    const std::string folder = EmptyBook("dry");
    ImportOptions dry;
    dry.dryRun = true;
    for (auto _ : state) {
        const ImportResult r = ImportCards(folder, {{"cards.vcf", text}}, dry, kToday);
        benchmark::DoNotOptimize(r.added);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: the card file read, and the Book.dat the import makes written
// anew with one flush.
void FloorReadCardsWriteRecords(benchmark::State& state)
{
    const std::string& text = Cards(static_cast<std::size_t>(state.range(0)));
    const std::string cardFile = TempRoot() + "/cards.vcf";
    ReplaceFileAtomically(cardFile, text.data(), text.size());
    const std::string made = EmptyBook("made");
    ImportCards(made, {{"cards.vcf", text}}, {}, kToday);
    const auto book =
        ByteFile(made + "/Book.dat", ByteFile::Mode::ReadOnly).readAll(std::uint64_t(1) << 32);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = FreshFolder("floor");
        SettleDisk(folder);
        state.ResumeTiming();
        ReadWhole(cardFile);
        const int fd = ::open((folder + "/Book.dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (::write(fd, book.data(), book.size()) != static_cast<ssize_t>(book.size()) ||
            ::fdatasync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Export ---------------------------------------------------------------

const std::string& BigBook()
{
    static const std::string folder = [] {
        const std::string f = EmptyBook("big");
        const ImportResult r = ImportCards(f, {{"cards.vcf", Cards(65535)}}, {}, kToday);
        if (r.added != 65535)
            throw std::runtime_error("the big book was not made");
        return f;
    }();
    return folder;
}

void ExportBookToFile(benchmark::State& state)
{
    const std::string& folder = BigBook();
    const std::string out = TempRoot() + "/export.vcf";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ExportBook(folder, Version::V30, false).text;
        ReplaceFileAtomically(out, text.data(), text.size());
        bytes = text.size();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// The floor: Book.dat read, and the same vCard bytes written the same way.
void FloorReadBookWriteText(benchmark::State& state)
{
    const std::string& folder = BigBook();
    const std::string out = TempRoot() + "/export.vcf";
    const std::string text = ExportBook(folder, Version::V30, false).text;
    for (auto _ : state) {
        ReadWhole(folder + "/Book.dat");
        ReplaceFileAtomically(out, text.data(), text.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(ImportCardsIntoEmptyBook)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportCardsDryRun)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorReadCardsWriteRecords)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportBookToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorReadBookWriteText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
