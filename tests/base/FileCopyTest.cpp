// What the file calls allocate: the bytes that the program writes are copied
// only while the crash model of the tests records them. This program counts
// the large allocations through the global allocation functions, which is
// why it is a program of its own.

#include "support/BookBytes.h"

#include "base/File.h"
#include "support/CrashModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

namespace {

// Allocations of at least this many bytes are counted: none of the calls
// below needs one, except to copy what it writes.
constexpr std::size_t kLarge = 256 * 1024;
long g_large = 0;

}  // namespace

void* operator new(std::size_t n)
{
    if (n >= kLarge)
        ++g_large;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

// The pointer came from malloc in the operator new above, which the compiler
// cannot see when it inlines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

using namespace kestovar;
using namespace booktest;

namespace {

// How many large allocations f makes.
long LargeAllocationsOf(const std::function<void()>& f)
{
    const long before = g_large;
    f();
    return g_large - before;
}

}  // namespace

TEST(FileCopies, BytesAreCopiedOnlyWhileTheCrashModelRecords)
{
    TempFolder dir;
    const std::string data(1 << 20, 'k');
    ByteFile f(dir.file("Book.dat"), ByteFile::Mode::Create);
    const struct {
        const char* what;
        std::function<void()> call;
        bool unflushed;  // still in the page cache when the call returns
    } calls[] = {
        {"ByteFile::write", [&] { f.write(data.data(), data.size()); }, true},
        {"ReplaceFileAtomically",
         [&] { ReplaceFileAtomically(dir.file("Book.idx"), data.data(), data.size()); },
         false},
        {"CreateFileAtomically",
         [&] {
             ::unlink(dir.file("new").c_str());
             CreateFileAtomically(dir.file("new"), data.data(), data.size());
         },
         false},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LargeAllocationsOf(c.call), 0);

        // Recording, the change is kept until it is flushed: a crash before
        // may lose it.
        fault::RecordUnflushed(true);
        EXPECT_GE(LargeAllocationsOf(c.call), 1);
        EXPECT_EQ(fault::CrashOutcomes() > 1, c.unflushed);
        fault::RecordUnflushed(false);
    }
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), data + data);
    EXPECT_EQ(ReadFile(dir.file("Book.idx")), data);
    EXPECT_EQ(ReadFile(dir.file("new")), data);
}
