// kestovar-sync cut short, end to end: the server stopped in the middle of
// a sync, and the command killed at random points, each at a request the
// relay holds or at a change of the program folder's files. The next sync
// finishes what was begun: both sides hold the same people, each once, and
// the sync after that has nothing to do.

#include "SyncCommandFixture.h"

#include "support/Waiting.h"

#include <atomic>
#include <random>

#include <sys/inotify.h>

namespace {

using namespace kestovar;
using namespace kestovar::synctest;
using namespace std::chrono_literals;

// Kills the program at the n-th change in the folder that watch reports,
// unless it ends first.
void KillAtChange(const Process& process, int watch, int n)
{
    int seen = 0;
    pollfd fds[2] = {{watch, POLLIN, 0}, {process.endFd(), POLLIN, 0}};
    while (seen < n) {
        if (::poll(fds, 2, 60000) <= 0 || (fds[1].revents & POLLIN))
            return;
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t offset = 0; offset < got; ++seen) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::kill(process.pid(), SIGKILL);
}

class SyncInterruption : public SyncCommand {
protected:
    void SetUp() override
    {
        std::vector<booktest::Rec> recs;
        for (int i = 0; i < 8; ++i)
            recs.push_back(Person("Человек " + std::to_string(i), std::to_string(100 + i)));
        writeBook(recs);
        setUpAccount();
        sync();
        phone.sync();
    }

    // A new name on either side.
    std::string newName() { return "Новый " + std::to_string(++made_); }

    int made_ = 0;
};

// The server goes away at the first card the sync writes: before that card
// reaches it, or after it stored the card and before its answer comes back.
// The sync fails saying so and leaves the book as it was; once the server is
// back, the next sync finishes without a duplicate.
TEST_P(SyncInterruption, AServerStoppedMidSyncIsCaughtUpWith)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "after the server stored the card" : "before the card came");
        const std::string added = newName(), alsoAdded = newName();
        addToBook(added, "201");
        addToBook(alsoAdded, "202");
        const std::string edited = stored ? "Человек 4" : "Человек 1";
        editInBook(edited, [](Entry& e) { e.Phone2 = "1111"; });
        const std::string gone = stored ? "Человек 2" : "Человек 3";
        removeFromBook(gone);
        const std::string fromPhone = newName();
        phone.write(fromPhone + ".vcf", PhoneCard(fromPhone, fromPhone, "", {"301"}));
        phone.sync();

        std::atomic<bool> stopped{false};
        relay.setHook([&](const Relay::Point& p) {
            if (p.method != "PUT" || p.answer != stored || stopped)
                return true;
            stopped = true;
            relay.closeServerSides();
            server.stop();
            return false;
        });
        const Files files = desktop();
        const Outcome r = run({});
        relay.setHook({});
        EXPECT_TRUE(stopped);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "kestovar-sync: Соединение с сервером «127.0.0.1:" +
                      std::to_string(relay.port()) + "» прервалось. Повторите попытку позже.\n");
        EXPECT_EQ(desktop(), files);

        server.start();
        const std::string out = sync();
        EXPECT_TRUE(Has(out, "Конфликтов: 0.")) << out;
        std::multiset<std::string> people = bookPeople();
        for (const std::string& p : {added + "|201",
                                     alsoAdded + "|202",
                                     fromPhone + "|301",
                                     edited + "|10" + edited.back() + ",1111"})
            EXPECT_EQ(people.count(p), 1u) << p;
        for (const std::string& p : people)
            EXPECT_FALSE(p.starts_with(gone + "|")) << p;
        expectInStep();
    }
}

// Edited here and deleted on the phone: the sync makes the card again. Killed
// once the server has made it, before the answer comes: the next sync takes
// that card for the entry's instead of making it once more, and the book gets
// no copy of it.
TEST_P(SyncInterruption, AnEditAgainstADeletionKilledAfterTheCardCameBack)
{
    phone.write("x.vcf", PhoneCard("x", "Ященко", "Яков", {"900"}));
    phone.sync();
    sync();
    phone.sync();
    editInBook("Ященко Яков", [](Entry& e) { e.Phone1 = "901"; });
    phone.remove("Ященко Яков");
    phone.sync();

    std::atomic<pid_t> victim{0};
    std::atomic<bool> killed{false};
    relay.setHook([&](const Relay::Point& p) {
        if (p.method != "PUT" || !p.answer || killed)
            return true;
        test::WaitFor([&] { return victim.load() != 0; }, 30s);
        // Told before the kill: the test goes on the moment the sync ends.
        killed = true;
        ::kill(victim, SIGKILL);
        return false;
    });
    auto process = start({});
    victim = process->pid();
    EXPECT_EQ(process->wait().code, -1);
    relay.setHook({});
    ASSERT_TRUE(killed);

    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(0, 0, 0, 0, 0, 0))) << out;
    EXPECT_EQ(bookPeople().count("Ященко Яков|901"), 1u);
    expectInStep();
}

// Changes on both sides, then a sync killed at a random point: at the N-th
// request before the server has it, once the server has done it but before
// the answer comes back, or at the N-th change of the program folder. The
// next sync, run to its end, leaves both sides alike.
TEST_P(SyncInterruption, KilledAtRandomThenFinishedByTheNextSync)
{
    std::mt19937 random(GetParam() == DavServerKind::Radicale ? 20261213 : 20261214);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int killed = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // Each side adds someone, changes a telephone and now and then
        // deletes someone.
        const std::vector<Entry> book = entries();
        auto any = [&](const auto& from) {
            return std::next(from.begin(), pick(static_cast<int>(from.size())));
        };
        addToBook(newName(), std::to_string(200 + round));
        editInBook(any(book)->FIO, [&](Entry& e) { e.Phone1 += std::to_string(round % 10); });
        if (pick(3) == 0)
            removeFromBook(any(book)->FIO);
        const auto cards = phone.all();
        const std::string name = newName();
        phone.write(name + ".vcf", PhoneCard(name, name, "", {std::to_string(300 + round)}));
        const std::string& card = any(cards)->second;
        phone.edit(CardName(card), "TEL", Values(card, "TEL").at(0), Values(card, "TEL")[0] + "5");
        if (pick(3) == 0)
            phone.remove(CardName(any(cards)->second));
        phone.sync();

        enum class At { Request, Answer, FileChange };
        const auto at = static_cast<At>(pick(3));
        const int n = 1 + pick(at == At::FileChange ? 12 : 6);
        const char* atName[] = {"request held", "answer held", "file change"};
        SCOPED_TRACE(testing::Message() << "round " << round << ": killed at "
                                        << atName[static_cast<int>(at)] << " " << n);

        std::atomic<pid_t> victim{0};
        const int base = relay.requests();
        if (at != At::FileChange)
            relay.setHook([&, base](const Relay::Point& p) {
                if (p.request - base != n || p.answer != (at == At::Answer))
                    return true;
                test::WaitFor([&] { return victim.load() != 0; }, 30s);
                ::kill(victim, SIGKILL);
                return false;
            });
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch,
                                      program.path().c_str(),
                                      IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE),
                  0);
        auto process = start({});
        victim = process->pid();
        if (at == At::FileChange)
            KillAtChange(*process, watch, n);
        const Outcome cut = process->wait();
        relay.setHook({});
        ::close(watch);
        killed += cut.code == -1;
        if (cut.code != -1) {
            EXPECT_EQ(cut.code, 0) << cut.err;
        }

        sync();
        expectInStep();
        if (testing::Test::HasFailure())
            break;
    }
    // Most rounds were cut short: the points are within the syncs.
    EXPECT_GT(killed, kRounds / 2);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, SyncInterruption,
                         testing::Values(DavServerKind::Radicale, DavServerKind::Xandikos),
                         KindName);
