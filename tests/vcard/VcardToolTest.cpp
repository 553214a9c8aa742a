// The kestovar-vcard command as a user runs it: copied into a program
// folder of its own, started from elsewhere, with a private runtime folder
// for the single-instance lock. Exit codes, messages and files.

#include "support/BookBytes.h"

#include "WideText.h"
#include "support/EnvOverride.h"
#include "support/TempFolder.h"

#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using booktest::ReadFile;
using booktest::WriteFile;

const std::string kCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Петров;Пётр;;;\r\nTEL:111\r\nBDAY:1970-03-05\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Аарон\r\nEND:VCARD\r\n";

struct Outcome {
    int code = -1;
    std::string out, err;
};

class VcardTool : public testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(KESTOVAR_VCARD_EXE, exe);
        fs::permissions(exe, fs::perms::owner_all);
        WriteFile(elsewhere / "cards.vcf", kCards);
    }

    // Runs the command in `elsewhere` with the test's runtime folder.
    Outcome run(const std::vector<std::string>& args)
    {
        const std::string out = elsewhere / "out.txt", err = elsewhere / "err.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(elsewhere.path().c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    kestovar::test::TempFolder program, elsewhere, runtime;
    const std::string exe = program / "kestovar-vcard";
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The cards without their UID lines.
std::string WithoutUids(std::string text)
{
    for (auto at = text.find("\r\nUID:"); at != std::string::npos; at = text.find("\r\nUID:", at))
        text.erase(at + 2, text.find("\r\n", at + 2) - at);
    return text;
}

}  // namespace

TEST_F(VcardTool, HelpAndBadUsage)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* part : {"export",
                             "import",
                             "--folder",
                             "--version",
                             "--dry-run",
                             "--strict",
                             "--skip-bad",
                             "X-KESTOVAR-UNKNOWN-BDAY",
                             "TEL;TYPE=PAGER",
                             "65535",
                             "Закройте программу",
                             "Коды выхода"})
        EXPECT_TRUE(Has(help.out, part)) << part;

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"print"},
        {"import"},
        {"import", "cards.vcf", "--frobnicate"},
        {"import", "cards.vcf", "--version", "4.0"},
        {"export", "--version", "2.1"},
        {"export", "a.vcf", "b.vcf"},
        {"export", "--dry-run"},
        {"export", "--folder"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, "kestovar-vcard --help")) << r.err;
    }
    EXPECT_EQ(program.path(), fs::path(exe).parent_path().string());
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
}

TEST_F(VcardTool, ImportAndExportTheBookBesideTheCommand)
{
    // No book yet: the export refuses, to standard output and to a file
    // alike, and makes neither a book nor the file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export"}, {"export", "out.vcf", "--folder", program.path()}}) {
        const Outcome refused = run(args);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  "kestovar-vcard: в папке «" + program.path() +
                      "» нет книги (Book.dat): выгружать нечего, файл не записан\n");
    }
    EXPECT_FALSE(fs::exists(elsewhere / "out.vcf"));
    EXPECT_FALSE(fs::exists(program / "Book.dat"));

    Outcome r = run({"export"});

    r = run({"import", "cards.vcf"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Добавлено записей: 2, пропущено карточек: 0. В книге 2 записей."))
        << r.out;
    EXPECT_EQ(ReadFile(program / "Book.dat").size(), 28u + 2 * 745u);

    r = run({"export"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "FN:Аарон\r\n"));
    EXPECT_LT(r.out.find("FN:Аарон"), r.out.find("FN:Петров Пётр"));  // list order
    EXPECT_TRUE(Has(r.out, "BDAY:1970-03-05\r\n"));
    // With the program not running, the export keeps the UIDs in Book.ids.
    EXPECT_TRUE(fs::exists(program / "Book.ids"));
    EXPECT_TRUE(Has(r.out, "\r\nUID:")) << r.out;
    EXPECT_EQ(run({"export"}).out, r.out);
    const Outcome file = run({"export", "book.vcf", "--version=4.0"});
    EXPECT_EQ(file.code, 0);
    EXPECT_EQ(file.out, "");
    EXPECT_TRUE(Has(ReadFile(elsewhere / "book.vcf"), "VERSION:4.0\r\nN:Аарон;;;;\r\n"));

    // Again: every card a duplicate.
    r = run({"import", "cards.vcf", "-"});  // "-" reads standard input (empty here)
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Добавлено записей: 0, пропущено карточек: 2.")) << r.out;
}

TEST_F(VcardTool, ImportsAUtf16FileAndTellsACharsetItGuessed)
{
    // A Windows export in UTF-16 with its mark, once refused as no vCard,
    // and a card in KOI8-R that does not say so.
    WriteFile(
        elsewhere / "windows.vcf",
        vcardtest::Wide(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Орлов;Павел;;;\r\nEND:VCARD\r\n", 2, false, true));
    WriteFile(
        elsewhere / "old.vcf",
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\xEB\xD5\xDA\xD8\xCD\xC9\xCE\xC1;\xE5\xCC\xC5\xCE\xC1;;;"
        "\r\nEND:VCARD\r\n");
    const Outcome r = run({"import", "windows.vcf", "old.vcf"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out + r.err,
                    "«old.vcf», карточка 1 (Кузьмина Елена): кодировка не указана; "
                    "текст прочитан как KOI8-R (догадка)"))
        << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Добавлено записей: 2, пропущено карточек: 0.")) << r.out;
    const Outcome book = run({"export"});
    EXPECT_TRUE(Has(book.out, "FN:Орлов Павел\r\n")) << book.out;
    EXPECT_TRUE(Has(book.out, "FN:Кузьмина Елена\r\n")) << book.out;
}

TEST_F(VcardTool, RefusesToImportWhileTheProgramRuns)
{
    kestovar::test::EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    auto claim = kestovar::platform::ClaimInstance(kestovar::platform::FindRendezvous(),
                                                   std::chrono::milliseconds(1000));
    ASSERT_EQ(claim.outcome, kestovar::platform::InstanceClaim::Outcome::Primary);

    const Outcome refused = run({"import", "cards.vcf"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(Has(refused.err, "Кестовар запущен. Закройте программу и повторите импорт."))
        << refused.err;
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
    // A dry run and the export write nothing and work meanwhile.
    EXPECT_EQ(run({"import", "--dry-run", "cards.vcf"}).code, 0);
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
    WriteFile(program / "Book.dat",
              booktest::BookBytes(booktest::Widths{}, {booktest::Named("Аарон")}));
    WriteFile(program / "Book.idx", booktest::IdxBytes({0}));
    const Outcome exported = run({"export"});
    EXPECT_EQ(exported.code, 0);
    EXPECT_TRUE(Has(exported.out, "FN:Аарон\r\n")) << exported.out;
    EXPECT_FALSE(fs::exists(program / "Book.ids"));
    fs::remove(program / "Book.dat");
    fs::remove(program / "Book.idx");

    ::close(claim.listenFd);
    ::close(claim.lockFd);

    // A window of another session meets no rendezvous here, but it holds its
    // program folder.
    auto held = kestovar::platform::LockProgramFolder(program.path());
    ASSERT_EQ(held.outcome, kestovar::platform::FolderLock::Outcome::Held);
    const Outcome other = run({"import", "cards.vcf"});
    EXPECT_EQ(other.code, 1);
    EXPECT_TRUE(Has(other.err, "Кестовар запущен. Закройте программу и повторите импорт."))
        << other.err;
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
    ::close(held.fd);

    EXPECT_EQ(run({"import", "cards.vcf"}).code, 0);
}

TEST_F(VcardTool, ExitCodesOfRefusals)
{
    WriteFile(elsewhere / "list.csv", "Имя,Телефон\nИванов,1\n");
    Outcome r = run({"import", "cards.vcf", "list.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "«list.csv», строка 1: ожидалась строка BEGIN:VCARD")) << r.out;
    EXPECT_TRUE(Has(r.err, "Ничего не добавлено")) << r.err;
    EXPECT_FALSE(fs::exists(program / "Book.dat") && ReadFile(program / "Book.dat").size() > 28);

    r = run({"import", "--skip-bad", "cards.vcf", "list.csv"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "Добавлено записей: 2")) << r.out;

    r = run({"export", "--folder", "no-such-folder"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "папка «no-such-folder» не найдена")) << r.err;

    // Files that cannot be read, told in words with their names.
    fs::create_directory(elsewhere / "folder.vcf");
    const std::pair<const char*, const char*> unreadable[] = {
        {"missing.vcf", "не удалось прочитать «missing.vcf»: файл не найден"},
        {"folder.vcf", "не удалось прочитать «folder.vcf»: это папка, а не файл"},
    };
    for (const auto& [name, message] : unreadable) {
        r = run({"import", "cards.vcf", name});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, std::string("kestovar-vcard: ") + message + "\n");
    }

    // A book without its whole header is no book to export.
    WriteFile(program / "Book.dat", ReadFile(program / "Book.dat").substr(0, 20));
    r = run({"export"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "Read beyond end of file")) << r.err;
}

TEST_F(VcardTool, ExportBacksUpEveryReadableRecordAndTellsTheDamagedOnes)
{
    // Birthday words that are no date in the middle (a record that still has
    // its name) and at the end (a zero-filled record), and an incomplete
    // record after them: the backup holds the three sound entries in list
    // order, each damaged record is told on standard error, and the exit
    // code says the file was written.
    using namespace booktest;
    Rec damaged = Named("Петров");
    damaged.month = 13;
    Rec zeros;
    zeros.year = 0, zeros.month = 0, zeros.day = 0, zeros.known = 0;
    WriteFile(
        program / "Book.dat",
        BookBytes(Widths{}, {Named("Яшин"), damaged, Named("Аарон"), Named("Борисов"), zeros}) +
            std::string(10, '\0'));
    WriteFile(program / "Book.idx", IdxBytes({4, 2, 3, 1, 0}));
    const std::string before = ReadFile(program / "Book.dat");

    const Outcome r = run({"export", "backup.vcf"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "kestovar-vcard: Запись № 2 в Book.dat повреждена (дата рождения не читается) и не "
        "выгружена: «Петров».\n"
        "kestovar-vcard: Запись № 5 в Book.dat повреждена (дата рождения не читается) и не "
        "выгружена, имени в ней нет.\n"
        "kestovar-vcard: Book.dat кончается неполной записью (10 байт из 745): она не выгружена.\n"
        "kestovar-vcard: выгружено записей: 3, не выгружено: 3.\n");
    const std::string backup = ReadFile(elsewhere / "backup.vcf");
    const auto aaron = backup.find("FN:Аарон\r\n"), boris = backup.find("FN:Борисов\r\n"),
               yashin = backup.find("FN:Яшин\r\n");
    EXPECT_LT(aaron, boris);
    EXPECT_LT(boris, yashin);
    EXPECT_NE(yashin, std::string::npos);
    EXPECT_FALSE(Has(backup, "Петров"));
    EXPECT_EQ(ReadFile(program / "Book.dat"), before);

    // To standard output the same; the UIDs are new each time, as the
    // export leaves a damaged book alone and there is no Book.ids to keep them.
    const Outcome out = run({"export"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(WithoutUids(out.out), WithoutUids(backup));
    EXPECT_NE(out.out, backup);
    EXPECT_FALSE(fs::exists(program / "Book.ids"));
    EXPECT_EQ(out.err, r.err);
}

TEST_F(VcardTool, FilesTooBigTogetherAreRefusedBeforeTheyAreRead)
{
    // Two files of 130 MB each, 260 MB together: holes, so that no disk is
    // used, and refused before either is read.
    for (const char* name : {"a.vcf", "b.vcf"}) {
        WriteFile(elsewhere / name, "");
        fs::resize_file(elsewhere / name, 130u << 20);
    }
    const Outcome r = run({"import", "--dry-run", "a.vcf", "b.vcf"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kestovar-vcard: не удалось прочитать «b.vcf»: файлы импорта вместе больше 256 МБ — "
              "это не похоже на файлы контактов\n");
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
}

// On a file system that is full (a small one of the test's own), the import
// fails, says so, and leaves both book files exactly as they were: no mark
// in Book.idx for a later start or change to trip over. Once there is room,
// the same import adds every card.
TEST_F(VcardTool, AnImportOnAFullDiskLeavesBothFilesAsTheyWere)
{
    kestovar::test::TempFolder disk;
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "no file system of the test's own can be mounted here: "
                     << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk.path()};

    std::vector<booktest::Rec> recs;
    for (int i = 10; i < 30; ++i)  // in list order
        recs.push_back(booktest::Named("Запись " + std::to_string(i)));
    const std::string datBytes = booktest::BookBytes(booktest::Widths{}, recs);
    std::vector<std::uint16_t> order(20);
    for (std::uint16_t i = 0; i < 20; ++i)
        order[i] = i;
    const std::string idxBytes = booktest::IdxBytes(order);
    WriteFile(disk / "Book.dat", datBytes);
    WriteFile(disk / "Book.idx", idxBytes);
    std::string cards;
    for (int i = 0; i < 100; ++i)
        cards +=
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Карточка " + std::to_string(i) + "\r\nEND:VCARD\r\n";
    WriteFile(elsewhere / "many.vcf", cards);
    // Every free block taken.
    {
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {}
        while (::write(fd, "x", 1) > 0) {}
        ::close(fd);
    }

    Outcome r = run({"import", "many.vcf", "--folder", disk.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Disk full")) << r.err;
    EXPECT_EQ(ReadFile(disk / "Book.dat"), datBytes);
    EXPECT_EQ(ReadFile(disk / "Book.idx"), idxBytes);

    fs::remove(disk / "filler");
    r = run({"import", "many.vcf", "--folder", disk.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Добавлено записей: 100, пропущено карточек: 0. В книге 120 записей."))
        << r.out;
    EXPECT_FALSE(Has(r.out, "прерван")) << r.out;
}
