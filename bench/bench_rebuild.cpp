// Rebuilding a book of 65535 entries with all widths at 99 (997-byte
// records, 65 MB), against the least that any rewrite of the book must do:
// copy the file and flush the copy. Also the heap that the rebuild holds at
// its peak, which must not grow with the book.
//
// The book is written here, record by record, into a temporary folder.

#include "TempRoot.h"

#include "store/Rebuild.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// ---- Heap in use, counted by the global allocation functions ----------------

namespace {
std::size_t g_heapInUse = 0;
std::size_t g_heapPeak = 0;
}  // namespace

void* operator new(std::size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    g_heapInUse += ::malloc_usable_size(p);
    if (g_heapInUse > g_heapPeak)
        g_heapPeak = g_heapInUse;
    return p;
}

// The pointer came from malloc in the operator new above, which the compiler
// cannot see when it inlines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    g_heapInUse -= ::malloc_usable_size(p);
    std::free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr std::size_t kEntries = 65535;
constexpr std::size_t kWidth = 99;
constexpr std::size_t kRecLen = 10 * kWidth + 7;
constexpr kestovar::FieldWidths kAll99 = {99, 99, 99, 99, 99, 99, 99, 99};

using benchfiles::TempRoot;

// The book's folder; the book is written at the first call, one record at a
// time, so that the bench's own memory stays small.
const std::string& BookFolder()
{
    static const std::string folder = [] {
        const std::string dir = TempRoot() + "/book";
        std::filesystem::create_directories(dir);
        std::ofstream out(dir + "/Book.dat", std::ios::binary);
        std::string head("BaseFileKestovar ", 17);
        head.append(8, static_cast<char>(kWidth));
        head += '\0';
        head += static_cast<char>(kEntries & 0xFF);
        head += static_cast<char>(kEntries >> 8);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));

        std::mt19937 rng(65535);
        std::string rec(kRecLen, '\0');
        for (std::size_t i = 0; i < kEntries; ++i) {
            std::fill(rec.begin(), rec.end(), '\0');
            // Texts of every length, from empty to a full slot without terminator.
            for (std::size_t f = 0; f < 10; ++f) {
                const std::size_t len = rng() % (kWidth + 1);
                for (std::size_t c = 0; c < len; ++c)
                    rec[f * kWidth + c] = static_cast<char>(0xC0 + rng() % 64);  // А-я
            }
            const std::size_t t = 10 * kWidth;
            const auto words = {1940 + rng() % 70, 1 + rng() % 12, 1 + rng() % 28};
            int w = 0;
            for (const auto word : words) {
                rec[t + 2 * w] = static_cast<char>(word & 0xFF);
                rec[t + 2 * w + 1] = static_cast<char>(word >> 8);
                ++w;
            }
            rec[t + 6] = static_cast<char>(rng() % 2);
            out.write(rec.data(), static_cast<std::streamsize>(rec.size()));
        }
        if (!out)
            throw std::runtime_error("cannot write the book");
        return dir;
    }();
    return folder;
}

void Fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed");
}

void Flush(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0)
        Fail("flush");
    ::close(fd);
}

void SetFigures(benchmark::State& state)
{
    const auto bytes =
        static_cast<std::int64_t>(std::filesystem::file_size(BookFolder() + "/Book.dat"));
    state.SetBytesProcessed(state.iterations() * bytes);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["maxrss_KiB"] = static_cast<double>(usage.ru_maxrss);
}

// The floor: a copy through a 64 KiB buffer, flushed.
void CopyAndFlush(benchmark::State& state)
{
    const std::string from = BookFolder() + "/Book.dat", to = BookFolder() + "/copy.dat";
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0)
            Fail("open");
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0)
                Fail("read");
            if (got == 0)
                break;
            if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
                Fail("write");
        }
        if (::fdatasync(out) != 0)
            Fail("flush");
        ::close(in);
        ::close(out);
    }
    std::filesystem::remove(to);
    SetFigures(state);
}

// The same floor with the kernel's own copy.
void KernelCopyAndFlush(benchmark::State& state)
{
    const std::string from = BookFolder() + "/Book.dat", to = BookFolder() + "/copy.dat";
    for (auto _ : state) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        Flush(to);
    }
    std::filesystem::remove(to);
    SetFigures(state);
}

// What any safe replacement must do besides: the copy renamed over its
// target and the folder synced.
void CopyFlushAndReplace(benchmark::State& state)
{
    const std::string from = BookFolder() + "/Book.dat", temp = BookFolder() + "/copy.dat",
                      to = BookFolder() + "/target.dat";
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    for (auto _ : state) {
        std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing);
        Flush(temp);
        std::filesystem::rename(temp, to);
        const int dir = ::open(BookFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0)
            Fail("folder sync");
        ::close(dir);
    }
    std::filesystem::remove(to);
    SetFigures(state);
}

// Same widths: every record is read, converted and written.
void Rebuild(benchmark::State& state)
{
    const bool backup = state.range(0) != 0;
    state.SetLabel(backup ? "with Book.bak" : "without Book.bak");
    const std::string folder = BookFolder();
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_heapInUse;
        g_heapPeak = before;
        kestovar::RebuildBook(folder, kAll99, backup);
        peak = std::max(peak, g_heapPeak - before);
    }
    std::filesystem::remove(folder + "/Book.bak");
    SetFigures(state);
    state.counters["heap_peak_KiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

BENCHMARK(CopyAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(KernelCopyAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(CopyFlushAndReplace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(Rebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK_MAIN();
