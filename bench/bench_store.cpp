// Loading the book and the incremental search over the largest books, against
// floors: reading Book.dat and sorting its names by bytes; and a load in a
// fresh process, as at a start, against reading Book.dat's names there.
// Adding and deleting in a book of 65534 entries, against what one of them
// must at least do: rewrite Book.idx whole and flush it.
//
// The books are written here, byte by byte, into a temporary folder.

#include "TempRoot.h"

#include "GeneratedBook.h"
#include "app/ui/NameCollation.h"
#include "store/Book.h"
#include "base/File.h"
#include "base/Cp1251.h"

#include <benchmark/benchmark.h>

#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kestovar;
using namespace kestovar::bench;

namespace {

// A generated book in a folder of its own.
struct GeneratedBook {
    std::string folder;
    std::size_t count = 0;
};

using benchfiles::TempRoot;

GeneratedBook Generate(std::size_t count)
{
    GeneratedBook book;
    book.folder = TempRoot() + "/book" + std::to_string(count);
    book.count = count;
    std::filesystem::create_directories(book.folder);

    const std::string bytes = GeneratedBookBytes(count);
    std::ofstream(book.folder + "/Book.dat", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::remove(book.folder + "/Book.idx");
    return book;
}

const GeneratedBook& BookOf(std::size_t count)
{
    static std::map<std::size_t, std::unique_ptr<GeneratedBook>> books;
    auto& slot = books[count];
    if (!slot)
        slot = std::make_unique<GeneratedBook>(Generate(count));
    return *slot;
}

// The order of names: 0, the plain cp1251 order of the core; 1, the
// collation of the Russian language that the window uses, with Book.stamp;
// 2, the same without it: every name compared, the Russian ones by bytes.
Collation OrderOf(std::int64_t which)
{
    if (which == 0)
        return CaselessCp1251Order();
    return MakeCollation(QLocale(QLocale::Russian, QLocale::Russia));
}

void SetOrderLabel(benchmark::State& state)
{
    static const char* const labels[] = {"cp1251 order", "ru collation", "ru collation, no stamp"};
    state.SetLabel(labels[state.range(1)]);
}

// Book.stamp goes before each load of order 2.
void DropStampFor(benchmark::State& state, const std::string& folder)
{
    if (state.range(1) == 2)
        std::filesystem::remove(folder + "/Book.stamp");
}

void LoadWithValidIndex(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(static_cast<std::size_t>(state.range(0)));
    const Collation less = OrderOf(state.range(1));
    SetOrderLabel(state);
    std::filesystem::remove(gen.folder + "/Book.idx");
    Book(gen.folder, less).load();  // makes Book.idx valid for this order
    for (auto _ : state) {
        state.PauseTiming();
        DropStampFor(state, gen.folder);
        state.ResumeTiming();
        Book book(gen.folder, less);
        const auto report = book.load();
        if (report.indexRebuilt)
            state.SkipWithError("the index was rebuilt");
        benchmark::DoNotOptimize(book.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void LoadRebuildingIndex(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(static_cast<std::size_t>(state.range(0)));
    const Collation less = OrderOf(state.range(1));
    SetOrderLabel(state);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(gen.folder + "/Book.idx");
        state.ResumeTiming();
        Book book(gen.folder, less);
        const auto report = book.load();
        if (!report.indexRebuilt)
            state.SkipWithError("the index was not rebuilt");
        benchmark::DoNotOptimize(book.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Book.dat's records, seen as the load sees them: through a FileWindow, a
// block of kReadBlock bytes at a time.
template <class F> void ReadBlocks(const std::string& folder, std::size_t count, F&& each)
{
    const ByteFile dat(folder + "/Book.dat", ByteFile::Mode::ReadOnly);
    const std::size_t perBlock = kReadBlock / kRecLen;
    FileWindow window;
    for (std::size_t r = 0; r < count; r += perBlock) {
        const std::size_t k = std::min(perBlock, count - r);
        const auto* block =
            reinterpret_cast<const char*>(window.show(dat, kHeaderSize + r * kRecLen, k * kRecLen));
        for (std::size_t j = 0; j < k; ++j)
            each(block + j * kRecLen);
    }
}

// Less than a load that rebuilds the index can do: read Book.dat, keep its
// names, and sort them by their first eight upper-cased bytes alone, which
// orders most names but not all.
void FloorReadAndSort(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        std::vector<std::uint32_t> starts{0};
        ReadBlocks(gen.folder, gen.count, [&](const char* rec) {
            bytes.append(rec, ::strnlen(rec, 99));
            starts.push_back(static_cast<std::uint32_t>(bytes.size()));
        });
        std::vector<std::pair<std::uint64_t, std::uint16_t>> keys(gen.count);
        for (std::size_t r = 0; r < gen.count; ++r) {
            std::uint64_t key = 0;
            for (std::uint32_t b = starts[r]; b < std::min(starts[r] + 8, starts[r + 1]); ++b)
                key |= std::uint64_t{UpperCase1251(static_cast<unsigned char>(bytes[b]))}
                       << (8 * (7 - (b - starts[r])));
            keys[r] = {key, static_cast<std::uint16_t>(r)};
        }
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The CPU time of work done in a child process of its own: what a start
// pays, first touches of fresh memory included, which a loop in one process
// hides.
template <class F> void InChild(benchmark::State& state, F&& work)
{
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            work();
            ::_exit(0);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
}

// A load of the window's order in a fresh process, as at a start: with a
// valid Book.idx and, for order 1, Book.stamp.
void ColdLoad(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(static_cast<std::size_t>(state.range(0)));
    const Collation order = OrderOf(state.range(1));
    SetOrderLabel(state);
    Book(gen.folder, order).load();  // Book.idx and the stamp for this order
    InChild(state, [&] {
        DropStampFor(state, gen.folder);
        Book book(gen.folder, order);
        book.load();
        benchmark::DoNotOptimize(book.size());
    });
}

// Its floor in a fresh process: Book.dat read as the load reads it, and the
// names kept one after another.
void ColdFloorReadNames(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(static_cast<std::size_t>(state.range(0)));
    InChild(state, [&] {
        std::string names;
        names.reserve(gen.count * 24);
        std::vector<std::uint32_t> starts;
        starts.reserve(gen.count + 1);
        ReadBlocks(gen.folder, gen.count, [&](const char* rec) {
            names.append(rec, ::strnlen(rec, 99));
            starts.push_back(static_cast<std::uint32_t>(names.size()));
        });
        benchmark::DoNotOptimize(names.data());
    });
}

void FindPrefix(benchmark::State& state, bool match)
{
    const GeneratedBook& gen = BookOf(65535);
    Book book(gen.folder, CaselessCp1251Order());
    book.load();
    // A whole name near the end of the list, or that name with a letter no
    // name has after it: the search then compares long prefixes in vain.
    std::string key = UpperCase1251(book.nameBytes(book.size() - 3));
    if (!match)
        key += '\xDA';  // Ъ
    long found = -1;
    for (auto _ : state) {
        found = book.findPrefix(key);
        benchmark::DoNotOptimize(found);
    }
    state.counters["position"] = static_cast<double>(found);
}

// The book of 65534 entries that the changes work on: one short of full, so
// that an add fits. Loaded once; every change is undone outside the timing.
Book& ChangedBook()
{
    static std::unique_ptr<Book> book = [] {
        const GeneratedBook& gen = BookOf(65534);
        auto b = std::make_unique<Book>(gen.folder, CaselessCp1251Order());
        b->load();
        return b;
    }();
    return *book;
}

std::size_t PositionOfRecord(const Book& book, std::size_t recNo)
{
    const auto& index = book.index();
    return static_cast<std::size_t>(std::find(index.begin(), index.end(), recNo) - index.begin());
}

// Adds a name that sorts first: the whole index moves up one place. The
// delete that undoes it moves no record (the new one is the last).
void AddSortingFirst(benchmark::State& state)
{
    Book& book = ChangedBook();
    Entry rec;
    rec.FIO = "Аааронов Аарон Ааронович";
    rec.Phone1 = "8-916-0000000";
    rec.Birthday = Date{1970, 3, 5};
    rec.BirthdayKnown = true;
    for (auto _ : state) {
        const std::size_t pos = book.add(rec);
        state.PauseTiming();
        if (pos != 0)
            state.SkipWithError("the name did not sort first");
        book.remove(pos);
        state.ResumeTiming();
    }
}

// Deletes the first name, whose record lies in the middle of Book.dat: the
// last record moves into its slot and the whole index moves down one place.
// Undone by writing the deleted entry over the moved record's slot and adding
// the moved record again at the end.
void DeleteFirstName(benchmark::State& state)
{
    Book& book = ChangedBook();
    Entry deleted, moved;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t freed = book.recordAt(0);
        const std::size_t last = book.size() - 1;
        book.readEntry(0, deleted);
        book.readEntry(PositionOfRecord(book, last), moved);
        if (freed == last)
            state.SkipWithError("the first name lies in the last slot");
        state.ResumeTiming();

        book.remove(0);

        state.PauseTiming();
        book.edit(PositionOfRecord(book, freed), deleted);
        book.add(moved);
        state.ResumeTiming();
    }
}

// Renames the first name so that it sorts last: its record is written at
// the end, in its slot, and cut off again; the whole index moves. Undone by
// the edit back.
void EditFirstToLast(benchmark::State& state)
{
    Book& book = ChangedBook();
    Entry original, renamed;
    for (auto _ : state) {
        state.PauseTiming();
        book.readEntry(0, original);
        renamed = original;
        renamed.FIO = "Яяяшин";
        state.ResumeTiming();

        const std::size_t pos = book.edit(0, renamed);

        state.PauseTiming();
        book.edit(pos, original);
        state.ResumeTiming();
    }
}

// The ids of every entry of the largest book, as the sync asks for them:
// Book.ids read and checked against every record of Book.dat (in step,
// nothing is written), or made anew with a new id per record.
void EntryIdsOfTheLargestBook(benchmark::State& state)
{
    const GeneratedBook& gen = BookOf(65535);
    const bool anew = state.range(0) == 1;
    state.SetLabel(anew ? "Book.ids made anew" : "Book.ids in step");
    const std::string idsPath = gen.folder + "/Book.ids";
    Book book(gen.folder, CaselessCp1251Order());
    book.load();
    std::filesystem::remove(idsPath);
    book.entryIds();
    for (auto _ : state) {
        if (anew) {
            state.PauseTiming();
            std::filesystem::remove(idsPath);
            state.ResumeTiming();
        }
        const auto ids = book.entryIds();
        if (ids.size() != gen.count)
            state.SkipWithError("not an id per record");
        benchmark::DoNotOptimize(ids.data());
    }
    // The other benchmarks measure a book without sync.
    std::filesystem::remove(idsPath);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(gen.count));
}

// The floor of every change: Book.idx of 65534 entries written whole over
// itself and flushed.
void IndexRewriteInPlace(benchmark::State& state)
{
    Book& book = ChangedBook();
    const std::string path = book.idxPath();
    ByteFile idx(path, ByteFile::Mode::ReadWrite);
    const auto bytes = idx.readAll(2 * kMaxRecords);
    for (auto _ : state) {
        idx.seek(0);
        idx.write(bytes.data(), bytes.size());
        idx.flush();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The same written as a new file that replaces the old one (temporary file,
// flush, rename, folder sync).
void IndexReplaceAtomically(benchmark::State& state)
{
    Book& book = ChangedBook();
    const std::string path = book.idxPath();
    const auto bytes = ByteFile(path, ByteFile::Mode::ReadOnly).readAll(2 * kMaxRecords);
    for (auto _ : state)
        ReplaceFileAtomically(path, bytes.data(), bytes.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// One record written in place and flushed: what a change costs with no index
// to write at all.
void RecordWriteAndFlush(benchmark::State& state)
{
    Book& book = ChangedBook();
    ByteFile dat(book.datPath(), ByteFile::Mode::ReadWrite);
    std::vector<std::uint8_t> rec(kRecLen);
    dat.seek(28);
    dat.read(rec.data(), rec.size());
    for (auto _ : state) {
        dat.seek(28);
        dat.write(rec.data(), rec.size());
        dat.flush();
    }
}

}  // namespace

BENCHMARK(LoadWithValidIndex)
    ->ArgsProduct({{1024, 32768, 65535}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRebuildingIndex)
    ->ArgsProduct({{1024, 32768, 65535}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FloorReadAndSort)->Arg(1024)->Arg(32768)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(ColdLoad)
    ->ArgsProduct({{65535}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ColdFloorReadNames)->Arg(65535)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindPrefix, near_end, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FindPrefix, no_match, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddSortingFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteFirstName)->Unit(benchmark::kMillisecond);
BENCHMARK(EditFirstToLast)->Unit(benchmark::kMillisecond);
BENCHMARK(EntryIdsOfTheLargestBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexRewriteInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexReplaceAtomically)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordWriteAndFlush)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
