// A child process changes a book with seeded random operations and is
// killed with SIGKILL at a random moment, over and over. Whatever the
// moment, the next load makes exactly the book of the operations the child
// had acknowledged, or of those and the one it was doing.

#include "BookModel.h"

#include "store/Book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestovar;
using namespace booktest;

namespace {

// One random operation, the same for the child's book and the parent's
// model: names are unique, so the list order is the order of the names.
struct Operation {
    enum Kind { Add, Edit, Remove, Clear } kind;
    std::size_t pos = 0;
    Rec rec;
};

Operation Next(std::mt19937& random, std::size_t size, unsigned round, unsigned i)
{
    Operation op;
    const unsigned roll = random() % 100;
    op.kind = size == 0 || roll < 40 + (size < 10 ? 30 : 0) ? Operation::Add
              : roll < 70                                   ? Operation::Edit
              : roll < 99                                   ? Operation::Remove
                                                            : Operation::Clear;
    op.pos = size == 0 ? 0 : random() % size;
    op.rec = RandomRec(random);
    op.rec.text[0] = Cp("К") + std::to_string(random() % 1000) + "." + std::to_string(round) + "." +
                     std::to_string(i);
    return op;
}

void Apply(Model& model, const Operation& op)
{
    switch (op.kind) {
    case Operation::Add: model.add(op.rec); break;
    case Operation::Edit: model.edit(op.pos, op.rec); break;
    case Operation::Remove: model.remove(op.pos); break;
    case Operation::Clear: model.clear(); break;
    }
}

void Apply(Book& book, const Operation& op)
{
    switch (op.kind) {
    case Operation::Add: book.add(DataOf(op.rec)); break;
    case Operation::Edit: book.edit(op.pos, DataOf(op.rec)); break;
    case Operation::Remove: book.remove(op.pos); break;
    case Operation::Clear: book.clear(); break;
    }
}

// The child: loads the book and runs the round's operations, writing one
// byte to the pipe as each one is acknowledged.
[[noreturn]] void RunChild(const std::string& folder, unsigned round, int ack)
{
    try {
        Book book(folder, CaselessCp1251Order());
        book.load();
        std::mt19937 random(round);
        for (unsigned i = 0;; ++i) {
            Apply(book, Next(random, book.size(), round, i));
            const char done = 1;
            if (::write(ack, &done, 1) != 1)
                ::_exit(2);
        }
    } catch (...) {
        ::_exit(3);
    }
}

} // namespace

TEST(BookKill, TheBookAlwaysMatchesTheAcknowledgedOperations)
{
    Widths w;
    w.w = {24, 3, 0, 0, 0, 0, 0, 0};
    std::mt19937 random(20261213);
    std::vector<Rec> start;
    for (unsigned i = 0; i < 20; ++i) {
        start.push_back(RandomRec(random));
        start.back().text[0] = Cp("Н") + std::to_string(i);
    }
    Model model(w, start);
    TempFolder dir;
    WriteFile(dir.file("Book.dat"), model.dat());
    WriteFile(dir.file("Book.idx"), model.idx());

    constexpr unsigned kKills = 150;
    long acknowledged = 0, inFlightDone = 0;
    for (unsigned round = 1; round <= kKills; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int ack[2];
        ASSERT_EQ(::pipe(ack), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ack[0]);
            RunChild(dir.path(), round, ack[1]);
        }
        ::close(ack[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 120'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
        long acks = 0;
        char buffer[256];
        for (ssize_t got; (got = ::read(ack[0], buffer, sizeof buffer)) > 0;)
            acks += got;
        ::close(ack[0]);
        acknowledged += acks;

        // The model after the acknowledged operations, and after one more.
        std::mt19937 replay(round);
        for (long i = 0; i < acks; ++i)
            Apply(model, Next(replay, model.size(), round, static_cast<unsigned>(i)));
        Model next = model;
        Apply(next, Next(replay, next.size(), round, static_cast<unsigned>(acks)));

        Book book(dir.path(), CaselessCp1251Order());
        ASSERT_EQ(ErrorOf([&] { book.load(); }), "");
        const std::string records = ReadFile(dir.file("Book.dat")).substr(28);
        const std::string idx = ReadFile(dir.file("Book.idx"));
        if (records == next.records() && idx == next.idx() && records != model.records()) {
            model = next;
            ++inFlightDone;
        } else {
            ASSERT_EQ(records, model.records());
            ASSERT_EQ(idx, model.idx());
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
    }
    std::printf("kill test: %u kills, %ld operations acknowledged, %ld found done in flight\n",
                kKills, acknowledged, inFlightDone);
}
