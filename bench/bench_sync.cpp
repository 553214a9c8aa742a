// The two-way sync with a CardDAV server, Kestovar side by side with
// vdirsyncer (syncing the same cards into a folder of .vcf files), in one
// run, against Radicale on 127.0.0.1:
//   FirstSync   the server's book of 10,000 cards into an empty book (folder)
//   NoChange    a sync with nothing changed on either side
//   TenChanges  10 cards changed on the server with plain PUTs and 10 other
//               entries changed here (through the Book; in .vcf files)
//   Upload      a book (folder) of N cards into an empty book on the server
// Kestovar runs in this process through its library ("library": no process
// start, the book opened and the sync made as the window does) and as the
// kestovar-sync command ("command": what a user runs, and the fair match for
// the vdirsyncer command). Each gets a server book of its own, filled alike.
//
// Time is wall time. The counters: requests, the HTTP requests the server
// received (counted in its log: Radicale notes every request as it arrives,
// before it checks the password, so a refused first try counts too);
// client_cpu, the CPU seconds of the syncing side (this process, or the
// command's); server_cpu, Radicale's. A table at the end puts each Kestovar
// figure beside vdirsyncer's.
//
// Run:  build/bench/bench_sync [--upload=N] [--cards=N] [--benchmark_filter=...]
// It needs radicale and htpasswd, and vdirsyncer for its half. The server's
// book is written into Radicale's folder directly; Radicale reads each card
// once before the first measurement, which takes a minute or two. Radicale
// checks every new card's UID against all the cards of its book: a PUT into
// an empty book takes it 0.01 s, into one of 10,000 cards 0.3 s, so an
// upload of 10,000 cards would take the server itself some 25 minutes
// whoever sends them. Upload sends 1,000 unless --upload says otherwise.

#include "GeneratedBook.h"
#include "TempRoot.h"
#include "base/Cp1251.h"
#include "base/File.h"
#include "store/Book.h"
#include "store/NameOrder.h"
#include "support/DavServer.h"
#include "sync/DavClient.h"
#include "sync/DavRemote.h"
#include "sync/Http.h"
#include "sync/SyncEngine.h"
#include "vcard/VCardBook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestovar;
using benchfiles::TempRoot;
namespace fs = std::filesystem;

namespace {

const Date kToday{2026, 12, 13};
// The size of the server's book; --cards changes it (at least 1,000), for a
// quick try.
std::size_t gCards = 10000;
// vdirsyncer sends a password in Latin-1 only.
constexpr const char kPassword[] = "bench-password";
std::size_t gUploadCards = 1000;

// ---- The cards --------------------------------------------------------------

// Russian letters in Latin, for the people with Latin names.
std::string Latin(const std::string& utf8)
{
    static const std::map<std::string, std::string> letters = [] {
        const char* const lower[] = {
            "а", "a",  "б", "b",  "в", "v",  "г", "g",  "д", "d",  "е", "e",   "ё", "yo",
            "ж", "zh", "з", "z",  "и", "i",  "й", "y",  "к", "k",  "л", "l",   "м", "m",
            "н", "n",  "о", "o",  "п", "p",  "р", "r",  "с", "s",  "т", "t",   "у", "u",
            "ф", "f",  "х", "kh", "ц", "ts", "ч", "ch", "ш", "sh", "щ", "sch", "ъ", "",
            "ы", "y",  "ь", "",   "э", "e",  "ю", "yu", "я", "ya"};
        const char* const upper[] = {"А", "Б", "В", "Г", "Д", "Е", "Ё", "Ж", "З", "И", "Й",
                                     "К", "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф",
                                     "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я"};
        std::map<std::string, std::string> m;
        for (std::size_t i = 0; i < std::size(upper); ++i) {
            const std::string latin = lower[2 * i + 1];
            m[lower[2 * i]] = latin;
            std::string capital = latin;
            if (!capital.empty())
                capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
            m[upper[i]] = capital;
        }
        return m;
    }();
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        const auto it = letters.find(utf8.substr(i, 2));
        out += it == letters.end() ? "?" : it->second;
        i += 2;
    }
    return out;
}

struct Person {
    std::string family, given, middle;
};

// Every card a different person: the three lists of names make 32,768;
// women from Анна on (the 21st first name), every fourth name in Latin
// letters.
Person PersonOf(std::size_t i)
{
    const std::size_t surnames = std::size(bench::kSurnames);
    const std::size_t firstNames = std::size(bench::kFirstNames);
    const std::size_t first = (i / surnames) % firstNames;
    Person p{bench::kSurnames[i % surnames],
             bench::kFirstNames[first],
             bench::kPatronymics[(i / (surnames * firstNames)) % std::size(bench::kPatronymics)]};
    if (first >= 20) {
        p.family += "а";
        const std::string ending = "ич";
        p.middle.replace(p.middle.size() - ending.size(), ending.size(), "на");
    }
    if (i % 4 == 3)
        p = {Latin(p.family), Latin(p.given), Latin(p.middle)};
    return p;
}

// The entry's name in the book: "Фамилия Имя Отчество".
std::string BookName(std::size_t i)
{
    const Person p = PersonOf(i);
    return p.family + " " + p.given + " " + p.middle;
}

// A UUID, as phones and web address books make them.
std::string UidOf(std::size_t i)
{
    const std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
    char buf[64];
    std::snprintf(buf,
                  sizeof buf,
                  "%08x-%04x-4%03x-a%03x-%012zx",
                  static_cast<unsigned>(h >> 32),
                  static_cast<unsigned>(h >> 16) & 0xFFFF,
                  static_cast<unsigned>(h >> 4) & 0xFFF,
                  static_cast<unsigned>(h >> 52) & 0xFFF,
                  i);
    return buf;
}

std::string FileOf(std::size_t i)
{
    return UidOf(i) + ".vcf";
}

// A telephone number of 15 characters, the width of the book's field;
// variant gives the same card another number.
std::string Phone(std::size_t i, unsigned slot, unsigned variant)
{
    const std::uint64_t n = (i * 7919 + slot * 1000003 + variant * 104729) % 1000000000;
    char buf[32];
    std::snprintf(buf,
                  sizeof buf,
                  "8-9%02u-%03u-%02u-%02u",
                  static_cast<unsigned>(n / 10000000 % 100),
                  static_cast<unsigned>(n / 10000 % 1000),
                  static_cast<unsigned>(n / 100 % 100),
                  static_cast<unsigned>(n % 100));
    return buf;
}

// Card i as a phone writes it (3.0, CRLF): one to three telephones, and by
// turns an e-mail address, a home address, a birthday and a note, which the
// book has no field for. variant changes its first telephone.
std::string CardText(std::size_t i, unsigned variant = 0)
{
    const Person p = PersonOf(i);
    std::string t = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + UidOf(i) + "\r\nN:" + p.family + ";" +
                    p.given + ";" + p.middle + ";;\r\nFN:" + p.given + " " + p.middle + " " +
                    p.family + "\r\nTEL;TYPE=CELL:" + Phone(i, 0, variant) + "\r\n";
    if (i % 3 != 0)
        t += "TEL;TYPE=WORK:" + Phone(i, 1, 0) + "\r\n";
    if (i % 3 == 2)
        t += "TEL;TYPE=HOME:" + Phone(i, 2, 0) + "\r\n";
    if (i % 2 == 0)
        t += "EMAIL;TYPE=INTERNET:person" + std::to_string(i) + "@example.ru\r\n";
    if (i % 5 == 1)
        t += "ADR;TYPE=HOME:;;ул. Ленина\\, д. " + std::to_string(i % 200) + ";Москва;;" +
             std::to_string(101000 + i % 900) + ";Россия\r\n";
    if (i % 3 == 1) {
        char bday[16];
        std::snprintf(
            bday, sizeof bday, "%04zu-%02zu-%02zu", 1940 + i % 70, 1 + i % 12, 1 + i % 28);
        t += std::string("BDAY:") + bday + "\r\n";
    }
    if (i % 7 == 0)
        t += "NOTE:Познакомились на конференции\\, " + std::to_string(2000 + i % 25) + "\r\n";
    return t + "END:VCARD\r\n";
}

// The cards changed by TenChanges: on the server, and here.
std::vector<std::size_t> ServerChanged()
{
    std::vector<std::size_t> cards;
    for (std::size_t j = 0; j < 10; ++j)
        cards.push_back(j * (gCards / 10) + 17);
    return cards;
}

std::vector<std::size_t> HereChanged()
{
    std::vector<std::size_t> cards;
    for (std::size_t j = 0; j < 10; ++j)
        cards.push_back(j * (gCards / 10) + gCards / 20 + 17);
    return cards;
}

// ---- Files and programs -----------------------------------------------------

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string FreshFolder(const std::string& name)
{
    const std::string folder = TempRoot() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double OwnCpuSeconds()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// The CPU seconds a process has used so far.
double CpuSecondsOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ppid ...": utime and stime are the 12th and 13th fields
    // after the name.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13) {
        const std::size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        at = space == std::string::npos ? stat.size() : space + 1;
    }
    if (fields.size() < 13)
        return 0;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

struct Ran {
    int code = -1;  // 127: not found
    double cpu = 0;
    std::string output;  // standard output and error
};

// Runs a program to its end, input on its standard input; env: variables
// set, or unset where the value is nullopt.
Ran RunProgram(const std::vector<std::string>& argv, const std::string& input,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& env)
{
    const std::string log = TempRoot() + "/program.log";
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(126);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0)
            ::_exit(126);
        ::dup2(pipeFds[0], 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The system's Python programs, without another Python's paths.
        ::unsetenv("PYTHONPATH");
        ::unsetenv("PYTHONHOME");
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // A program that reads none of it leaves it in the pipe.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], input.data(), input.size());
    ::close(pipeFds[1]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    Ran ran;
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    ran.output = ReadFile(log);
    return ran;
}

// ---- The server ----------------------------------------------------------------

class World {
public:
    World()
        : server_(test::DavServerKind::Radicale, test::DavServerOptions{false, true, kPassword}),
          http_(sync::MakeCurlHttp({server_.user(), server_.password()}))
    {
        std::fprintf(stderr,
                     "Preparing the server's book of %zu cards (Radicale reads each once)...\n",
                     gCards);
        server_.createBook("seed");
        const std::string seed = server_.bookFolder("seed");
        for (std::size_t i = 0; i < gCards; ++i)
            WriteFile(seed + "/" + FileOf(i), CardText(i));
        // Radicale reads a card, checks it and keeps what it found in its
        // cache at the first request that needs it; the books copied from
        // this one take that cache along.
        // That first request takes minutes, without a byte sent meanwhile.
        sync::HttpOptions patient;
        patient.stallTimeout = std::chrono::hours(1);
        const auto http = sync::MakeCurlHttp({user(), password()}, patient);
        sync::DavClient client(*http, server_.homeUrl() + "seed/");
        if (client.changes("").changed.size() != gCards)
            throw std::runtime_error("the server does not list every card");
    }

    const std::string& user() const { return server_.user(); }
    const std::string& password() const { return server_.password(); }

    // A new book on the server with the cards of the seed; its address.
    std::string copyOfSeed(const std::string& name)
    {
        const std::string url = server_.createBook(name);
        const std::string from = server_.bookFolder("seed");
        const std::string to = server_.bookFolder(name);
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().filename() != ".Radicale.props")
                fs::copy(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::recursive);
        return url;
    }

    std::string emptyBook(const std::string& name) { return server_.createBook(name); }

    // Changes card i of the book at bookUrl, as another device would.
    void putCard(const std::string& bookUrl, std::size_t i, unsigned variant)
    {
        const sync::HttpResponse r = http_->send(
            {"PUT", bookUrl + FileOf(i), {{"Content-Type", "text/vcard"}}, CardText(i, variant)});
        if (r.status < 200 || r.status >= 300)
            throw std::runtime_error("PUT answered " + std::to_string(r.status));
    }

    std::size_t requests() const { return server_.requestCount(); }
    double serverCpu() const { return CpuSecondsOf(server_.pid()); }

private:
    test::DavServer server_;
    std::unique_ptr<sync::Http> http_;
};

World& TheWorld()
{
    static std::unique_ptr<World> world;
    static std::string failed;
    if (!world && failed.empty()) {
        try {
            world = std::make_unique<World>();
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }
    if (!world)
        throw std::runtime_error("no server: " + failed);
    return *world;
}

// ---- Kestovar ------------------------------------------------------------------

enum class Way { Library, Command };

// A program folder with a sync account for one book on the server.
struct KestovarSide {
    std::string folder;
    std::string bookUrl;
    bool inStep = false;  // the book and its state are in step with the server
    unsigned round = 0;   // of TenChanges
};

const std::string& RuntimeFolder()
{
    static const std::string folder = [] {
        const std::string f = FreshFolder("run");
        fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
        return f;
    }();
    return folder;
}

Ran RunKestovarSync(const std::vector<std::string>& args, const std::string& input = "")
{
    std::vector<std::string> argv{KESTOVAR_SYNC_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // No session bus: the password goes into a file beside the book, and
    // the command finds it there without a keyring to ask.
    return RunProgram(
        argv,
        input,
        {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", RuntimeFolder()}});
}

void SetUpAccount(const KestovarSide& k, const World& world)
{
    const Ran ran =
        RunKestovarSync({"setup", k.bookUrl, "--user", world.user(), "--folder", k.folder},
                        world.password() + "\n");
    if (ran.code != 0)
        throw std::runtime_error("kestovar-sync setup failed:\n" + ran.output);
}

// Takes the book and the sync's state away: the next sync is a first one.
void EmptyBook(const KestovarSide& k)
{
    for (const char* name : {"Book.dat", "Book.idx", "Book.ids", "Sync.state", "Conflicts.vcf"})
        fs::remove(k.folder + "/" + name);
    const auto header = BookHeader::NewBook().Encode();
    ReplaceFileAtomically(k.folder + "/Book.dat", header.data(), header.size());
    ReplaceFileAtomically(k.folder + "/Book.idx", nullptr, 0);
}

KestovarSide& Kestovar()
{
    static std::unique_ptr<KestovarSide> side;
    if (!side) {
        World& world = TheWorld();
        auto k = std::make_unique<KestovarSide>();
        k->folder = FreshFolder("kestovar");
        k->bookUrl = world.copyOfSeed("kestovar");
        SetUpAccount(*k, world);
        EmptyBook(*k);
        side = std::move(k);
    }
    return *side;
}

// One sync; the CPU seconds of the command, or nothing for the library.
// Checks what it did against expected: {book added, book changed, server
// added, server changed}.
std::optional<double> SyncKestovar(const KestovarSide& k, Way way, const sync::Counts& book,
                                   const sync::Counts& server)
{
    if (way == Way::Library) {
        const World& world = TheWorld();
        Book b(k.folder, CaselessCp1251Order());
        b.load();
        auto remote = sync::ConnectRemote(k.bookUrl, world.user(), world.password());
        sync::SyncOptions options;
        options.today = kToday;
        const sync::Summary s = sync::SyncBook(k.folder, k.bookUrl, *remote, b, options, false);
        if (s.book.added != book.added || s.book.changed != book.changed ||
            s.server.added != server.added || s.server.changed != server.changed ||
            s.conflicts != 0 || !s.reports.empty())
            throw std::runtime_error("the sync did something else:\n" +
                                     sync::SummaryText(s, false));
        return std::nullopt;
    }
    const Ran ran = RunKestovarSync({"--folder", k.folder});
    auto side = [](const sync::Counts& c) {
        return "добавлено " + std::to_string(c.added) + ", изменено " + std::to_string(c.changed) +
               ", удалено 0.";
    };
    if (ran.code != 0 || ran.output.find("компьютере: " + side(book)) == std::string::npos ||
        ran.output.find("сервере: " + side(server)) == std::string::npos)
        throw std::runtime_error("kestovar-sync did something else:\n" + ran.output);
    return ran.cpu;
}

// Changes the first telephone of the entries of cards, as the window does.
void EditInBook(const KestovarSide& k, const std::vector<std::size_t>& cards, unsigned variant)
{
    Book book(k.folder, CaselessCp1251Order());
    book.load();
    for (const std::size_t i : cards) {
        const std::string name = *Utf8ToCp1251(BookName(i));
        std::size_t pos = 0;
        while (pos < book.size() && book.nameBytes(pos) != name)
            ++pos;
        if (pos == book.size())
            throw std::runtime_error("no entry " + BookName(i));
        Entry e;
        book.readEntry(pos, e);
        e.Phone1 = Phone(i, 0, variant);
        book.edit(pos, e);
    }
}

// ---- vdirsyncer ------------------------------------------------------------------

// A folder of .vcf files paired with one book on the server.
struct VdirSide {
    std::string root;
    std::string bookUrl;
    bool inStep = false;
    unsigned round = 0;

    std::string cards() const { return root + "/cards"; }
    std::string status() const { return root + "/status"; }
    std::string config() const { return root + "/config"; }
};

Ran RunVdirsyncer(const VdirSide& v, const std::string& command)
{
    Ran ran = RunProgram({"vdirsyncer", "-c", v.config(), command, "bench"}, "", {});
    if (ran.code == 127)
        throw std::runtime_error("vdirsyncer is not installed");
    if (ran.code != 0)
        throw std::runtime_error("vdirsyncer " + command + " failed:\n" + ran.output);
    return ran;
}

// The folders, the configuration and the pair found ("discover"), with no
// sync yet.
void SetUpVdir(VdirSide& v, const World& world)
{
    fs::create_directories(v.cards());
    fs::create_directories(v.status());
    WriteFile(v.config(),
              "[general]\nstatus_path = \"" + v.status() +
                  "/\"\n\n"
                  "[pair bench]\na = \"bench_local\"\nb = \"bench_remote\"\ncollections = null\n"
                  "conflict_resolution = \"a wins\"\n\n"
                  "[storage bench_local]\ntype = \"filesystem\"\npath = \"" +
                  v.cards() +
                  "/\"\nfileext = \".vcf\"\n\n"
                  "[storage bench_remote]\ntype = \"carddav\"\nurl = \"" +
                  v.bookUrl + "\"\nusername = \"" + world.user() + "\"\npassword = \"" +
                  world.password() + "\"\n");
    RunVdirsyncer(v, "discover");
}

// Takes the cards and the pair's state away: the next sync is a first one.
void EmptyFolder(const VdirSide& v)
{
    fs::remove_all(v.cards());
    fs::create_directories(v.cards());
    for (const auto& e : fs::directory_iterator(v.status()))
        if (e.path().filename() != "bench.collections")
            fs::remove_all(e.path());
}

VdirSide& Vdir()
{
    static std::unique_ptr<VdirSide> side;
    if (!side) {
        World& world = TheWorld();
        auto v = std::make_unique<VdirSide>();
        v->root = FreshFolder("vdirsyncer");
        v->bookUrl = world.copyOfSeed("vdirsyncer");
        SetUpVdir(*v, world);
        side = std::move(v);
    }
    return *side;
}

// One sync; its CPU seconds. Checks how many cards it copied each way.
double SyncVdir(const VdirSide& v, std::size_t toHere, std::size_t toServer, const char* how)
{
    const Ran ran = RunVdirsyncer(v, "sync");
    const std::string copied = std::string("Copying (") + how + ") item ";
    const std::size_t here = Occurrences(ran.output, " to bench_local\n");
    const std::size_t there = Occurrences(ran.output, " to bench_remote\n");
    if (here != toHere || there != toServer || Occurrences(ran.output, copied) != here + there)
        throw std::runtime_error("vdirsyncer did something else:\n" + ran.output.substr(0, 4000));
    return ran.cpu;
}

// ---- Measuring -------------------------------------------------------------------

struct Tally {
    double wall = 0, clientCpu = 0, serverCpu = 0;
    std::size_t requests = 0, syncs = 0;
};

std::map<std::string, Tally> gTallies;

// Runs the benchmark's iterations: prepare() untimed, then sync() timed,
// which returns the CPU seconds of the process it ran, or nothing when it
// ran here.
template <class Prepare, class SyncOnce>
void Measure(benchmark::State& state, const std::string& name, Prepare prepare, SyncOnce syncOnce)
{
    Tally tally;
    try {
        World& world = TheWorld();
        for (auto _ : state) {
            state.PauseTiming();
            prepare();
            const std::size_t requests = world.requests();
            const double serverCpu = world.serverCpu();
            const double ownCpu = OwnCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            state.ResumeTiming();

            const std::optional<double> childCpu = syncOnce();

            state.PauseTiming();
            tally.wall +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            tally.clientCpu += childCpu ? *childCpu : OwnCpuSeconds() - ownCpu;
            tally.serverCpu += world.serverCpu() - serverCpu;
            tally.requests += world.requests() - requests;
            ++tally.syncs;
            state.ResumeTiming();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    using benchmark::Counter;
    state.counters["requests"] =
        Counter(static_cast<double>(tally.requests), Counter::kAvgIterations);
    state.counters["client_cpu"] = Counter(tally.clientCpu, Counter::kAvgIterations);
    state.counters["server_cpu"] = Counter(tally.serverCpu, Counter::kAvgIterations);
    gTallies[name] = tally;
}

const sync::Counts kNone{};

std::string NameOf(const char* scenario, Way way)
{
    return std::string(scenario) +
           (way == Way::Library ? "/Kestovar_library" : "/Kestovar_command");
}

std::string NameOf(const char* scenario)
{
    return std::string(scenario) + "/vdirsyncer";
}

void FirstSyncKestovar(benchmark::State& state, Way way)
{
    Measure(
        state,
        NameOf("FirstSync", way),
        [&] { EmptyBook(Kestovar()); },
        [&] {
            KestovarSide& k = Kestovar();
            const auto cpu = SyncKestovar(k, way, {gCards, 0, 0}, kNone);
            k.inStep = true;
            return cpu;
        });
}

void FirstSyncVdir(benchmark::State& state)
{
    Measure(
        state,
        NameOf("FirstSync"),
        [&] { EmptyFolder(Vdir()); },
        [&] {
            VdirSide& v = Vdir();
            const double cpu = SyncVdir(v, gCards, 0, "uploading");
            v.inStep = true;
            return std::optional(cpu);
        });
}

void BringKestovarInStep()
{
    KestovarSide& k = Kestovar();
    if (!k.inStep) {
        EmptyBook(k);
        SyncKestovar(k, Way::Library, {gCards, 0, 0}, kNone);
        k.inStep = true;
    }
}

void BringVdirInStep()
{
    VdirSide& v = Vdir();
    if (!v.inStep) {
        EmptyFolder(v);
        SyncVdir(v, gCards, 0, "uploading");
        v.inStep = true;
    }
}

void NoChangeKestovar(benchmark::State& state, Way way)
{
    Measure(state, NameOf("NoChange", way), BringKestovarInStep, [&] {
        return SyncKestovar(Kestovar(), way, kNone, kNone);
    });
}

void NoChangeVdir(benchmark::State& state)
{
    Measure(state, NameOf("NoChange"), BringVdirInStep, [&] {
        return std::optional(SyncVdir(Vdir(), 0, 0, ""));
    });
}

void TenChangesKestovar(benchmark::State& state, Way way)
{
    Measure(
        state,
        NameOf("TenChanges", way),
        [&] {
            BringKestovarInStep();
            KestovarSide& k = Kestovar();
            ++k.round;
            for (const std::size_t i : ServerChanged())
                TheWorld().putCard(k.bookUrl, i, k.round);
            EditInBook(k, HereChanged(), k.round);
        },
        [&] {
            return SyncKestovar(Kestovar(), way, {0, 10, 0}, {0, 10, 0});
        });
}

void TenChangesVdir(benchmark::State& state)
{
    Measure(
        state,
        NameOf("TenChanges"),
        [&] {
            BringVdirInStep();
            VdirSide& v = Vdir();
            ++v.round;
            for (const std::size_t i : ServerChanged())
                TheWorld().putCard(v.bookUrl, i, v.round);
            for (const std::size_t i : HereChanged())
                WriteFile(v.cards() + "/" + FileOf(i), CardText(i, v.round));
        },
        [&] { return std::optional(SyncVdir(Vdir(), 10, 10, "updating")); });
}

std::string CardsText(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += CardText(i);
    return text;
}

void UploadKestovar(benchmark::State& state, Way way)
{
    static unsigned books = 0;
    KestovarSide k;
    Measure(
        state,
        NameOf("Upload", way),
        [&] {
            World& world = TheWorld();
            k.folder = FreshFolder("kestovar-upload");
            k.bookUrl = world.emptyBook("upload-kestovar-" + std::to_string(++books));
            EmptyBook(k);
            const vcard::ImportResult r =
                vcard::ImportCards(k.folder, {{"cards.vcf", CardsText(gUploadCards)}}, {}, kToday);
            if (r.added != gUploadCards)
                throw std::runtime_error("the book to upload was not made");
            SetUpAccount(k, world);
        },
        [&] {
            return SyncKestovar(k, way, kNone, {gUploadCards, 0, 0});
        });
}

void UploadVdir(benchmark::State& state)
{
    static unsigned books = 0;
    VdirSide v;
    Measure(
        state,
        NameOf("Upload"),
        [&] {
            World& world = TheWorld();
            v.root = FreshFolder("vdirsyncer-upload");
            v.bookUrl = world.emptyBook("upload-vdirsyncer-" + std::to_string(++books));
            SetUpVdir(v, world);
            for (std::size_t i = 0; i < gUploadCards; ++i)
                WriteFile(v.cards() + "/" + FileOf(i), CardText(i));
        },
        [&] { return std::optional(SyncVdir(v, 0, gUploadCards, "uploading")); });
}

// ---- The table -------------------------------------------------------------------

struct Scenario {
    const char* name;
    void (*kestovar)(benchmark::State&, Way);
    void (*vdir)(benchmark::State&);
    // Kestovar's syncs take seconds, vdirsyncer's tens of seconds: Kestovar
    // repeats those that need no new book, to even out a busy machine.
    int repeat;
};

const Scenario kScenarios[] = {
    {"FirstSync", FirstSyncKestovar, FirstSyncVdir, 1},
    {"NoChange", NoChangeKestovar, NoChangeVdir, 3},
    {"TenChanges", TenChangesKestovar, TenChangesVdir, 3},
    {"Upload", UploadKestovar, UploadVdir, 1},
};

void PrintComparison()
{
    const Tally* none = nullptr;
    auto find = [&](const std::string& name) {
        const auto it = gTallies.find(name);
        return it == gTallies.end() ? none : &it->second;
    };
    auto cell = [](const Tally* t) {
        char buf[64];
        if (!t || t->syncs == 0)
            return std::string("-");
        std::snprintf(buf,
                      sizeof buf,
                      "%.2f s %zu req",
                      t->wall / static_cast<double>(t->syncs),
                      t->requests / t->syncs);
        return std::string(buf);
    };
    auto ratio = [](const Tally* a, const Tally* b) {
        char buf[32];
        if (!a || !b || a->syncs == 0 || b->syncs == 0 || b->wall == 0)
            return std::string("-");
        std::snprintf(buf,
                      sizeof buf,
                      "%.3f",
                      (a->wall / static_cast<double>(a->syncs)) /
                          (b->wall / static_cast<double>(b->syncs)));
        return std::string(buf);
    };
    std::printf("\nMean wall time of one sync and the requests it made:\n");
    std::printf("%-12s %-20s %-20s %-20s %-10s %s\n",
                "",
                "Kestovar library",
                "Kestovar command",
                "vdirsyncer",
                "command/v",
                "library/v");
    for (const Scenario& s : kScenarios) {
        const Tally* lib = find(NameOf(s.name, Way::Library));
        const Tally* cmd = find(NameOf(s.name, Way::Command));
        const Tally* vdir = find(NameOf(s.name));
        if (!lib && !cmd && !vdir)
            continue;
        const std::string label = std::string(s.name) == "Upload"
                                      ? "Upload " + std::to_string(gUploadCards)
                                      : std::string(s.name);
        std::printf("%-12s %-20s %-20s %-20s %-10s %s\n",
                    label.c_str(),
                    cell(lib).c_str(),
                    cell(cmd).c_str(),
                    cell(vdir).c_str(),
                    ratio(cmd, vdir).c_str(),
                    ratio(lib, vdir).c_str());
    }
    std::printf("Goals: a first sync at most 0.5 of vdirsyncer's time; one with nothing changed\n"
                "at most 0.1 of it and at most 2 requests.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // --upload=N: how many cards Upload sends; --cards=N: how many the
    // server's book holds; the rest is Google Benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--upload=", 0) == 0)
            gUploadCards = std::stoul(arg.substr(9));
        else if (arg.rfind("--cards=", 0) == 0)
            gCards = std::max<std::size_t>(1000, std::stoul(arg.substr(8)));
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    using benchmark::RegisterBenchmark;
    auto timed = [](benchmark::internal::Benchmark* b, int iterations) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
    };
    for (const Scenario& s : kScenarios) {
        for (const Way way : {Way::Library, Way::Command})
            timed(RegisterBenchmark(NameOf(s.name, way).c_str(), s.kestovar, way), s.repeat);
        timed(RegisterBenchmark(NameOf(s.name).c_str(), s.vdir), 1);
    }

    benchmark::RunSpecifiedBenchmarks();
    PrintComparison();
    benchmark::Shutdown();
    return 0;
}
