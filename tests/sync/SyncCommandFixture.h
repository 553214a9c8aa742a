#pragma once
// The kestovar-sync command as a user runs it, against a real CardDAV server
// (Radicale or Xandikos) with a phone on the other side: vdirsyncer keeping
// a folder of .vcf files in step with the same address book. The desktop's
// requests go through a Relay, so that a test can stop the server or kill
// the command at an exact request. The book starts as bytes written by the
// test; later the test changes it as the window does, through the Book.

#include "Relay.h"

#include "base/Cp1251.h"
#include "store/Book.h"
#include "support/BookBytes.h"
#include "support/DavServer.h"
#include "support/TempFolder.h"
#include "sync/DavClient.h"
#include "sync/Http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestovar::synctest {

using test::DavServer;
using test::DavServerKind;
using test::TempFolder;

struct Outcome {
    int code = -1;  // the exit code; -1 when killed
    std::string out, err;
};

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The environment of this process with some variables set (a value) or
// removed (nothing). The proxies of the machine stay out: every server of
// these tests is on the loopback.
inline std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
            return static_cast<char>(std::tolower(c));
        });
        if (!changes.contains(name) && !lower.ends_with("_proxy"))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

// A program started with its standard input from a text and its output in
// files; it dies with the test, however that ends.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& input, const TempFolder& scratch)
    {
        static int serial = 0;
        const std::string stem = scratch / ("run" + std::to_string(++serial));
        const std::string in = stem + ".in";
        out_ = stem + ".out";
        err_ = stem + ".err";
        booktest::WriteFile(in, input);
        // Everything the child needs is made before the fork: the relay's
        // thread may hold a lock the child would wait on for ever.
        std::vector<char*> args, vars;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& v : env)
            vars.push_back(const_cast<char*>(v.c_str()));
        vars.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(126);
            const int i = ::open(in.c_str(), O_RDONLY);
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (i < 0 || o < 0 || e < 0)
                ::_exit(126);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the program has ended.
    int endFd() const { return pidfd_; }

    // Waits for the end, at most bound; a program still running then is
    // killed and the test fails.
    Outcome wait(std::chrono::seconds bound = std::chrono::seconds(120))
    {
        pollfd fd{pidfd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(bound.count() * 1000));
        if (ready <= 0) {
            ADD_FAILURE() << "the program did not end within " << bound.count() << " s";
            ::kill(pid_, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = booktest::ReadFile(out_);
        r.err = booktest::ReadFile(err_);
        return r;
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::string out_, err_;
};

// A card's properties in order, its folded lines joined: the name in
// capitals (without its group), its parameters, its value as written.
struct CardLine {
    std::string name, params, value;
};

inline std::vector<CardLine> CardLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            lines.back() += line.substr(1);
        else if (!line.empty())
            lines.push_back(line);
        at = end + 1;
    }
    std::vector<CardLine> out;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string head = line.substr(0, colon);
        std::size_t semi = head.find(';');
        CardLine l;
        l.name = head.substr(0, semi);
        if (semi != std::string::npos)
            l.params = head.substr(semi + 1);
        if (const std::size_t dot = l.name.find('.'); dot != std::string::npos)
            l.name.erase(0, dot + 1);
        std::transform(l.name.begin(), l.name.end(), l.name.begin(), [](unsigned char c) {
            return static_cast<char>(std::toupper(c));
        });
        l.value = line.substr(colon + 1);
        out.push_back(std::move(l));
    }
    return out;
}

// The values of a card's property, in order.
inline std::vector<std::string> Values(const std::string& card, const std::string& name)
{
    std::vector<std::string> values;
    for (const CardLine& l : CardLines(card))
        if (l.name == name)
            values.push_back(l.value);
    return values;
}

// The name that the book gives a card: N's family, given and additional
// names, those there are, with a space between.
inline std::string CardName(const std::string& card)
{
    const std::vector<std::string> n = Values(card, "N");
    if (n.empty())
        return {};
    std::string name;
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t semi = n[0].find(';', at);
        const std::string piece = n[0].substr(at, semi - at);
        if (!piece.empty())
            name += (name.empty() ? "" : " ") + piece;
        if (semi == std::string::npos)
            break;
        at = semi + 1;
    }
    return name;
}

// "name|phone,phone": a person as both sides must agree on. Telephones
// without the empty ones that keep a later one's place.
inline std::string PersonKey(const std::string& name, const std::vector<std::string>& phones)
{
    std::string key = name + "|";
    bool first = true;
    for (const std::string& p : phones) {
        if (p.empty())
            continue;
        key += (first ? "" : ",") + p;
        first = false;
    }
    return key;
}

inline std::string CardPerson(const std::string& card)
{
    std::vector<std::string> phones;
    for (const CardLine& l : CardLines(card)) {
        std::string params = l.params;
        std::transform(params.begin(), params.end(), params.begin(), [](unsigned char c) {
            return static_cast<char>(std::toupper(c));
        });
        if (l.name == "TEL" && !Has(params, "PAGER") && phones.size() < 3)
            phones.push_back(l.value);
    }
    return PersonKey(CardName(card), phones);
}

// The phone: vdirsyncer keeping a folder of .vcf files in step with the
// address book, straight with the server. The test changes the files and
// syncs, as a phone's user would.
class Phone {
public:
    Phone(const DavServer& server, const std::string& bookUrl)
    {
        std::filesystem::create_directory(cards());
        std::string config = "[general]\nstatus_path = \"" + home_ / "status" +
                             "/\"\n\n[pair phone]\na = \"cards\"\nb = \"server\"\n"
                             "collections = null\nconflict_resolution = \"b wins\"\n\n"
                             "[storage cards]\ntype = \"filesystem\"\npath = \"" +
                             cards() +
                             "/\"\nfileext = \".vcf\"\n\n"
                             "[storage server]\ntype = \"carddav\"\nurl = \"" +
                             bookUrl + "\"\n";
        if (!server.user().empty()) {
            // Its HTTP library sends the password as Latin-1, the server
            // reads UTF-8: the password's UTF-8 bytes, each as a Latin-1
            // letter, reach the server as the password.
            std::string latin1;
            for (unsigned char c : server.password()) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                latin1 += escaped;
            }
            config += "username = \"" + server.user() + "\"\npassword = \"" + latin1 + "\"\n";
        }
        booktest::WriteFile(home_ / "config", config);
        run("discover");
    }

    std::string cards() const { return home_ / "cards"; }

    // One sync with the server; a failure ends the test.
    void sync() { run("sync"); }

    // The cards by file name.
    std::map<std::string, std::string> all() const
    {
        std::map<std::string, std::string> out;
        for (const std::string& name : test::Entries(cards()))
            out[name] = booktest::ReadFile(cards() + "/" + name);
        return out;
    }
    std::multiset<std::string> people() const
    {
        std::multiset<std::string> out;
        for (const auto& [file, card] : all())
            out.insert(CardPerson(card));
        return out;
    }
    // The card of the person of that name; "" (and a failure) when none.
    std::string card(const std::string& name) const
    {
        const std::string file = fileOf(name);
        return file.empty() ? "" : booktest::ReadFile(cards() + "/" + file);
    }
    std::string fileOf(const std::string& name) const
    {
        for (const auto& [file, card] : all())
            if (CardName(card) == name)
                return file;
        ADD_FAILURE() << "the phone has no card of " << name;
        return {};
    }

    // Writes a card as a new file; the next sync takes it to the server.
    void write(const std::string& file, const std::string& card)
    {
        // A new file in its place: vdirsyncer sees a change by the file's
        // time and inode.
        const std::string path = cards() + "/" + file;
        booktest::WriteFile(path + ".new", card);
        std::filesystem::rename(path + ".new", path);
    }
    // Gives the property of the card of that name that has the value from
    // the value to.
    void edit(const std::string& name, const std::string& property, const std::string& from,
              const std::string& to)
    {
        const std::string file = fileOf(name);
        std::string card = booktest::ReadFile(cards() + "/" + file);
        for (std::size_t at = 0; at < card.size();) {
            std::size_t end = card.find('\n', at);
            if (end == std::string::npos)
                end = card.size();
            std::size_t valueEnd = end;
            if (valueEnd > at && card[valueEnd - 1] == '\r')
                --valueEnd;
            const std::vector<CardLine> line = CardLines(card.substr(at, valueEnd - at));
            if (line.size() == 1 && line[0].name == property && line[0].value == from) {
                card.replace(valueEnd - from.size(), from.size(), to);
                return write(file, card);
            }
            at = end + 1;
        }
        ADD_FAILURE() << property << ":" << from << " not in\n" << card;
    }
    void remove(const std::string& name) { std::filesystem::remove(cards() + "/" + fileOf(name)); }

private:
    void run(const std::string& command)
    {
        Process p({"/usr/bin/vdirsyncer", "-c", home_ / "config", command},
                  EnvironmentWith({{"PYTHONPATH", std::nullopt}, {"PYTHONHOME", std::nullopt}}),
                  "",
                  home_);
        const Outcome r = p.wait();
        ASSERT_EQ(r.code, 0) << "vdirsyncer " << command << ":\n" << r.out << r.err;
    }

    TempFolder home_;
};

// A card as a phone writes it.
inline std::string PhoneCard(const std::string& uid, const std::string& family,
                             const std::string& given, const std::vector<std::string>& phones,
                             const std::string& extra = "")
{
    std::string c = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + family + ";" + given +
                    ";;;\r\nFN:" + given + " " + family + "\r\n";
    for (const std::string& p : phones)
        c += "TEL;TYPE=CELL:" + p + "\r\n";
    return c + extra + "END:VCARD\r\n";
}

// A record of the first book, from UTF-8 texts in Cyrillic and ASCII.
inline booktest::Rec Person(std::string_view name, std::string_view phone,
                            std::string_view phone2 = "")
{
    booktest::Rec r = booktest::Named(name);
    r.text[1] = booktest::Cp(phone);
    r.text[2] = booktest::Cp(phone2);
    return r;
}

// What the files of the desktop side hold.
using Files = std::map<std::string, std::string>;

class SyncCommand : public testing::TestWithParam<DavServerKind> {
protected:
    SyncCommand()
        : server(GetParam()),
          bookUrl(server.createBook("book", "Контакты")),
          relay(server.port()),
          phone(server, bookUrl)
    {
    }

    bool radicale() const { return GetParam() == DavServerKind::Radicale; }

    void writeBook(const std::vector<booktest::Rec>& recs, const booktest::Widths& widths = {})
    {
        booktest::WriteFile(program / "Book.dat", booktest::BookBytes(widths, recs));
    }

    std::vector<std::string> commandEnvironment() const
    {
        // No session bus: the password goes into the owner-only file.
        return EnvironmentWith(
            {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.path()}});
    }

    // kestovar-sync with these arguments and the program folder.
    std::unique_ptr<Process> start(std::vector<std::string> args, const std::string& input = "")
    {
        args.insert(args.begin(), KESTOVAR_SYNC_EXE);
        args.push_back("--folder");
        args.push_back(program.path());
        return std::make_unique<Process>(args, commandEnvironment(), input, scratch);
    }
    Outcome run(const std::vector<std::string>& args, const std::string& input = "")
    {
        return start(args, input)->wait();
    }

    // Sets the account up with the book through the relay.
    Outcome setup(const std::string& password)
    {
        return run({"setup", relay.through(bookUrl), "--user", userName()}, password + "\n");
    }
    std::string userName() const { return radicale() ? server.user() : "ivan"; }
    void setUpAccount()
    {
        const Outcome r = setup(server.password());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // A sync that must succeed; its output.
    std::string sync(const std::vector<std::string>& args = {})
    {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return r.out;
    }
    static std::string Changes(int bookAdded, int bookChanged, int bookDeleted, int serverAdded,
                               int serverChanged, int serverDeleted)
    {
        auto side = [](int a, int c, int d) {
            return "добавлено " + std::to_string(a) + ", изменено " + std::to_string(c) +
                   ", удалено " + std::to_string(d) + ".\n";
        };
        return "На этом компьютере: " + side(bookAdded, bookChanged, bookDeleted) +
               "На сервере: " + side(serverAdded, serverChanged, serverDeleted);
    }
    // The next sync has nothing to do.
    void expectSettled()
    {
        const std::string out = sync();
        EXPECT_TRUE(Has(out, Changes(0, 0, 0, 0, 0, 0) + "Конфликтов: 0.")) << out;
    }

    // The book's entries (texts in UTF-8, as the Book gives them).
    std::vector<Entry> entries()
    {
        Book book(program.path(), CaselessCp1251Order());
        book.load();
        std::vector<Entry> out;
        for (std::size_t pos = 0; pos < book.size(); ++pos) {
            Entry e;
            book.readEntry(pos, e);
            out.push_back(e);
        }
        return out;
    }
    std::multiset<std::string> bookPeople()
    {
        std::multiset<std::string> out;
        for (const Entry& e : entries())
            out.insert(PersonKey(e.FIO, {e.Phone1, e.Phone2, e.Phone3}));
        return out;
    }
    Entry entry(const std::string& name)
    {
        for (const Entry& e : entries())
            if (e.FIO == name)
                return e;
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    // Changes of the book as the window makes them.
    template <class Change> void editInBook(const std::string& name, Change change)
    {
        Book book(program.path(), CaselessCp1251Order());
        book.load();
        for (std::size_t pos = 0; pos < book.size(); ++pos) {
            Entry e;
            book.readEntry(pos, e);
            if (e.FIO != name)
                continue;
            change(e);
            book.edit(pos, e);
            return;
        }
        ADD_FAILURE() << "no entry " << name;
    }
    void addToBook(const std::string& name, const std::string& phone)
    {
        Book book(program.path(), CaselessCp1251Order());
        book.load();
        Entry e;
        e.FIO = name;
        e.Phone1 = phone;
        e.Birthday = {2000, 1, 1};
        book.add(e);
    }
    void removeFromBook(const std::string& name)
    {
        Book book(program.path(), CaselessCp1251Order());
        book.load();
        for (std::size_t pos = 0; pos < book.size(); ++pos)
            if (Cp1251ToUtf8(book.nameBytes(pos)) == name)
                return book.remove(pos);
        ADD_FAILURE() << "no entry " << name;
    }

    // The program folder's files and their bytes.
    Files desktop() const
    {
        Files out;
        for (const std::string& name : program.entries())
            out[name] = booktest::ReadFile(program / name);
        return out;
    }
    // The server's cards and their versions, straight from the server.
    std::vector<std::pair<std::string, std::string>> serverCards() const
    {
        const auto http = ::kestovar::sync::MakeCurlHttp({server.user(), server.password()});
        ::kestovar::sync::DavClient client(*http, bookUrl);
        std::vector<std::pair<std::string, std::string>> out;
        for (const ::kestovar::sync::CardVersion& c : client.changes("").changed)
            out.emplace_back(c.href, c.etag);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Both sides hold the same people once each, and the next sync has
    // nothing to do.
    void expectInStep()
    {
        phone.sync();
        const std::multiset<std::string> book = bookPeople();
        EXPECT_EQ(book, phone.people());
        EXPECT_EQ(std::set<std::string>(book.begin(), book.end()).size(), book.size())
            << "a person twice";
        expectSettled();
    }

    TempFolder program, runtime, scratch;
    DavServer server;
    std::string bookUrl;
    Relay relay;
    Phone phone;
};

inline std::string KindName(const testing::TestParamInfo<DavServerKind>& info)
{
    return info.param == DavServerKind::Radicale ? "Radicale" : "Xandikos";
}

}  // namespace kestovar::synctest
