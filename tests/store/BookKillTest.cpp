// A child process changes a book with seeded random operations and is
// killed with SIGKILL at a random moment, over and over. Whatever the
// moment, the next load makes exactly the book of the operations the child
// had acknowledged, or of those and the one it was doing.

#include "BookKillOperations.h"
#include "BookModel.h"

#include "store/Book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kestovar;
using namespace booktest;

namespace {

// Starts the child (BookKillChild.cpp) on the book in folder, with ack as its
// descriptor 3. It is a program of its own, not a fork of this one, and runs
// without the libraries preloaded into this one: a clock faked by libfaketime
// guards the stat calls of all the processes that share its state with one
// lock, which a child killed inside stat keeps for good, and this test's next
// load would wait for it forever.
pid_t StartChild(const std::string& folder, unsigned round, int ack)
{
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    }
    env.push_back(nullptr);
    std::string program = KESTOVAR_BOOK_KILL_CHILD, folderArg = folder,
                roundArg = std::to_string(round);
    char* argv[] = {program.data(), folderArg.data(), roundArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ack, 3);
    pid_t child = -1;
    const int err = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? child : -1;
}

}  // namespace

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
        ASSERT_EQ(::pipe2(ack, O_CLOEXEC), 0);
        const pid_t child = StartChild(dir.path(), round, ack[1]);
        ::close(ack[1]);
        ASSERT_GE(child, 0);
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
            Apply(model, NextOperation(replay, model.size(), round, static_cast<unsigned>(i)));
        Model next = model;
        Apply(next, NextOperation(replay, next.size(), round, static_cast<unsigned>(acks)));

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
                kKills,
                acknowledged,
                inFlightDone);
}
