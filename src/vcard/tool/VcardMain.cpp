// kestovar-vcard: the book out to vCard and cards into the book, from the
// command line, beside the program. Exit codes: 0 done, 1 refused or
// failed, 2 bad usage.

#include "base/File.h"
#include "base/Errors.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "vcard/VCardBook.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kestovar;

// The exit codes of main: Usage returns kUsage, Fail returns kFailed, and a finished command
// returns kDone unless flushing standard output fails at the end.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// No vCard files that a person's contacts make come near this, all of an
// import's files together: an import holds them in memory while it reads.
constexpr std::size_t kMaxInput = 256u << 20;
// Used both by Import's check of the regular files' sizes before reading and by ReadInput when the
// bytes read would pass the budget; kMaxInput is 256 << 20 = 268,435,456 bytes.
constexpr const char kTooBig[] =
    "файлы импорта вместе больше 256 МБ — это не похоже на файлы контактов";

// Printed as it stands by main on --help, before the folder is looked up; an unknown option on the
// same command line still ends in Usage, because Parse refuses it inside its loop.
constexpr const char kHelp[] = R"(kestovar-vcard — перенос записей Кестовара в vCard и обратно.

Использование:
  kestovar-vcard export [ФАЙЛ] [--version 3.0|4.0] [--folder ПАПКА]
  kestovar-vcard import ФАЙЛ... [--dry-run] [--strict] [--skip-bad] [--folder ПАПКА]
  kestovar-vcard --help

export    Записывает все записи книги в порядке списка как vCard 3.0 (с
          --version 4.0 — как vCard 4.0): UTF-8, строки оканчиваются CRLF,
          длинные строки переносятся после 75 байт, значения экранируются.
          Без ФАЙЛА или с «-» пишет в стандартный вывод. У каждой карточки
          есть UID — постоянный номер записи (тот же, что у синхронизации),
          он хранится в Book.ids. День рождения без года пишется и в BDAY
          (--ММДД в 4.0, X-APPLE-OMIT-YEAR=1604 в 3.0). Пустая книга даёт
          пустой вывод; папка без книги (Book.dat) — отказ, файл не
          пишется. Работает и при запущенном Кестоваре. Повреждённые
          записи (и неполная последняя) не выгружаются: о каждой сообщается
          в стандартный поток ошибок с её номером и именем, остальные
          выгружаются, и код выхода 0.
import    Добавляет карточки из ФАЙЛОВ в книгу одним пакетом. Читает vCard
          2.1, 3.0 и 4.0: quoted-printable, перенесённые строки, группы
          (item1.TEL), TYPE в любом написании, строки CRLF и LF; файлы в
          UTF-8 (с меткой порядка байтов или без), UTF-16 и UTF-32; CHARSET
          любой, что знает iconv (KOI8-R, windows-1250/1251/1252,
          ISO-8859-*, Shift_JIS...). 8-битный текст без CHARSET или в
          незнакомой кодировке читается как UTF-8, а если это не UTF-8 —
          как windows-1251, KOI8-R или windows-1252, смотря по буквам
          карточки; об этой догадке сообщается. PHOTO и незнакомые
          свойства пропускает. ФАЙЛ «-» — стандартный ввод. Все ФАЙЛЫ
          вместе — не больше 256 МБ.
          Пока Кестовар запущен, импорт отказывается. Закройте программу
          перед импортом.

Параметры:
  --folder ПАПКА  книга в этой папке, а не в папке программы
  --version В     версия vCard при экспорте: 3.0 (по умолчанию) или 4.0
  --dry-run       только сообщить, что было бы добавлено, обрезано или
                  пропущено; ничего не записывать (можно и при запущенной
                  программе)
  --strict        отклонять карточку, текст которой пришлось бы обрезать,
                  в котором есть знаки вне кодировки 1251 или в которой
                  есть строка, которую нельзя прочитать
  --skip-bad      пропускать плохие файлы и карточки и добавлять остальные;
                  без него при любой ошибке не добавляется ничего

Что куда переносится (в обе стороны):
  N (фамилия, имя, отчество), иначе FN    Ф.И.О «Фамилия Имя Отчество»
  первые три TEL, кроме пейджеров         Телефоны 1–3, по порядку в файле,
                                          факсы (TYPE=FAX) после остальных
  TEL;TYPE=PAGER                          Пейджер
  первый ADR (непустые части через «, »)  Адрес (без ADR — из LABEL)
  TITLE и ORG                             Должность (экспорт: TITLE)
  первый EMAIL, первый URL                E-mail, URL
  NICKNAME (через «, »)                   Ник(и)
  BDAY: ГГГГ-ММ-ДД, ГГГГММДД, со временем известный день рождения
  Неизвестный день рождения не пишется в BDAY; его дата сохраняется в
  X-KESTOVAR-UNKNOWN-BDAY. BDAY без года (--ММДД) нельзя сохранить как
  известный: об этом сообщается, и он записывается как неизвестный.
  Поле с управляющими знаками (кроме табуляции) пишется с пробелами на
  их месте, а его точный текст — в X-KESTOVAR-FIO, X-KESTOVAR-PHONE1 и
  т. д., чтобы экспорт и импорт возвращали те же байты.

Значение длиннее ширины поля обрезается, знак вне кодировки 1251
заменяется на «?»; об этом сообщается с номером карточки в файле и её
именем. Номер телефона, который не помещается в поле, сначала теряет
пробелы, скобки, дефисы и точки («+7 (916) 123-45-67» сохраняется как
«+79161234567»); обрезается только номер, которому не хватает места и без
них. Второй e-mail, URL и адрес, как и четвёртый телефон, не переносятся,
и об этом сообщается. Карточка, у которой имя и телефоны те же, что у
записи в книге или у карточки, уже взятой в этом импорте, пропускается:
повторный импорт того же файла ничего не добавляет. Строка, которую нельзя
прочитать (комментарий «#», текст без имени свойства), пропускается с
сообщением и её номером, остальное в карточке сохраняется; с --strict
такая карточка отклоняется.
Карточка без имени, но с другими данными добавляется с пустым именем, и об
этом сообщается. Файл, который не является vCard, и пустая карточка
отклоняются с номером строки. Если книга превысила бы 65535 записей, импорт
останавливается на первой лишней карточке, до первого добавления.

Коды выхода: 0 — готово, 1 — отказ или ошибка, 2 — неверный вызов.
)";

// Every fault of the command line goes through here: the problem and a hint go to standard error,
// and the code is 2.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "kestovar-vcard: %s\nСправка: kestovar-vcard --help\n", problem.c_str());
    return kUsage;
}

// Every refusal or failure after parsing goes through here: one line on standard error, and the
// code is 1.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "kestovar-vcard: %s\n", message.c_str());
    return kFailed;
}

// fwrite writes all size bytes, so a NUL byte inside a report does not cut the line short the way
// fputs would.
void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Why a file to import cannot be read, in the user's words.
std::string ReadProblem(int err)
{
    // EACCES and EPERM give the same message; any other errno is shown with its number and the
    // strerror text.
    switch (err) {
    case ENOENT: return "файл не найден";
    case EISDIR: return "это папка, а не файл";
    case EACCES:
    case EPERM: return "нет прав на чтение файла";
    case ENOTDIR: return "путь к файлу проходит через то, что не является папкой";
    case ELOOP: return "слишком много символических ссылок на пути к файлу";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    default: return "ошибка ввода-вывода " + std::to_string(err) + " (" + std::strerror(err) + ")";
    }
}

// The size of a regular file, or nothing (standard input, a pipe, an
// error that the reading will tell).
std::optional<std::uint64_t> RegularFileSize(const std::string& name)
{
    // Standard input, a failed stat and anything that is not a regular file (a pipe, a device, a
    // folder) all give nothing, which Import counts as 0; for these, only ReadInput's budget
    // limits the size.
    struct stat st {};
    if (name == "-" || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A whole input file, at most budget bytes, which it takes from the budget;
// "-" is standard input.
std::optional<std::string> ReadInput(const std::string& name, std::size_t& budget,
                                     std::string& error)
{
    const bool standardInput = name == "-";
    // Standard input is descriptor 0 and is never closed here; a named file is opened with
    // O_CLOEXEC.
    const int fd = standardInput ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ReadProblem(errno);
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    // If fstat fails, known stays false: no folder check and no reserve, and the read loop runs as
    // usual.
    const bool known = ::fstat(fd, &st) == 0;
    // A folder opens for reading; only its reading would fail.
    if (known && S_ISDIR(st.st_mode)) {
        if (!standardInput)
            ::close(fd);
        error = ReadProblem(EISDIR);
        return std::nullopt;
    }
    if (known && S_ISREG(st.st_mode))
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, budget)));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried and not reported as a fault.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = ReadProblem(errno);
            break;
        }
        if (got == 0)
            break;
        // The check comes before the append, so bytes never grow past the budget, and a file that
        // fills the budget exactly is accepted; with 10 left, 8 held and 3 more read, 11 > 10
        // gives kTooBig.
        if (bytes.size() + static_cast<std::size_t>(got) > budget) {
            error = kTooBig;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // The descriptor is closed on the fault paths too, because they leave the loop by break and
    // not by return.
    if (!standardInput)
        ::close(fd);
    // On a fault, the bytes read so far are dropped and the budget is left as it was.
    if (!error.empty())
        return std::nullopt;
    // One budget is shared across all the files of an import, so together they can never hold more
    // than kMaxInput bytes.
    budget -= bytes.size();
    return bytes;
}

bool WriteAll(int fd, std::string_view data)
{
    // Loops over partial writes; EINTR is retried, and a write that returns 0 counts as a failure
    // so that the loop cannot spin without end.
    while (!data.empty()) {
        const ssize_t done = ::write(fd, data.data(), data.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Parse fills this; command is the first positional argument and files holds the rest of them.
struct Arguments {
    std::string command;
    std::vector<std::string> files;
    std::string folder;
    vcard::Version version = vcard::Version::V30;
    vcard::ImportOptions options;
    bool help = false;
};

// The arguments, or the problem with them.
std::optional<Arguments> Parse(int argc, char** argv, std::string& problem)
{
    Arguments a;
    bool optionsEnded = false;
    bool versionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Accepts both "--folder=X" and "--folder X"; gives nothing when arg is not this option.
        // When the value is missing, it sets problem and returns an empty string that is still
        // engaged, so the caller must check problem. "--folder=" gives an empty value, and
        // "--folderx" falls through to the unknown-parameter case.
        auto value = [&](const std::string& option) -> std::optional<std::string> {
            if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0)
                return arg.substr(option.size() + 1);
            if (arg != option)
                return std::nullopt;
            if (i + 1 >= argc) {
                problem = "после " + option + " нужно значение";
                return std::string();
            }
            return std::string(argv[++i]);
        };
        // After "--", and for "-" or an empty argument, the argument is positional, so a file
        // named "-" means standard input and files whose names begin with "-" can be given after
        // "--".
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (a.command.empty())
                a.command = arg;
            else
                a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--dry-run") {
            a.options.dryRun = true;
        } else if (arg == "--strict") {
            a.options.strict = true;
        } else if (arg == "--skip-bad") {
            a.options.skipBad = true;
        } else if (auto folder = value("--folder")) {
            if (!problem.empty())
                return std::nullopt;
            a.folder = *folder;
        } else if (auto version = value("--version")) {
            if (!problem.empty())
                return std::nullopt;
            // The short spellings "3" and "4" are taken as well.
            if (*version == "3.0" || *version == "3")
                a.version = vcard::Version::V30;
            else if (*version == "4.0" || *version == "4")
                a.version = vcard::Version::V40;
            else {
                problem = "версия vCard «" + *version + "» не поддерживается: только 3.0 или 4.0";
                return std::nullopt;
            }
            // Needed because the default V30 cannot show whether --version was given, and import
            // must refuse it.
            versionGiven = true;
        } else {
            problem = "неизвестный параметр «" + arg + "»";
            return std::nullopt;
        }
    }
    // --help returns before the command checks, so it needs no command.
    if (a.help)
        return a;
    // Each command refuses the options of the other; import-only flags are told apart because all
    // three default to false.
    if (a.command == "export") {
        if (a.files.size() > 1)
            problem = "export пишет в один файл";
        else if (a.options.dryRun || a.options.strict || a.options.skipBad)
            problem = "--dry-run, --strict и --skip-bad относятся к import";
    } else if (a.command == "import") {
        if (a.files.empty())
            problem = "import: укажите хотя бы один файл";
        else if (versionGiven)
            problem = "--version относится к export";
    } else if (a.command.empty()) {
        problem = "укажите команду: export или import";
    } else {
        problem = "неизвестная команда «" + a.command + "»";
    }
    if (!problem.empty())
        return std::nullopt;
    return a;
}

int Export(const Arguments& a)
{
    // The export runs beside the program, whose changes keep Book.ids up in
    // place: the export makes or replaces it only while the program cannot
    // run (the locks an import takes); otherwise it reads the ids as they
    // stand and writes nothing beside its own file.
    platform::CommandLock lock = platform::LockForCommand(a.folder);
    // Only when lock.whole() holds may ExportBook make or replace Book.ids. Export does not check
    // the lock's outcome, so it still runs when the lock is not whole.
    const bool keepIds = lock.whole();

    vcard::ExportResult result;
    try {
        result = vcard::ExportBook(a.folder, a.version, keepIds);
    } catch (const vcard::NoBookError& e) {
        return Fail(e.what());
    } catch (const std::exception& e) {
        return Fail(std::string("не удалось прочитать книгу: ") + e.what());
    }
    // The locks are not needed for writing the file.
    lock.release();
    for (const std::string& line : result.notes)
        std::fprintf(stderr, "kestovar-vcard: %s\n", line.c_str());
    // Damaged records are left out and told; the others are the backup.
    for (const std::string& line : result.reports)
        std::fprintf(stderr, "kestovar-vcard: %s\n", line.c_str());
    // The totals line appears only when some records were left out; the exit code stays 0 in that
    // case.
    if (!result.reports.empty())
        std::fprintf(stderr,
                     "kestovar-vcard: выгружено записей: %zu, не выгружено: %zu.\n",
                     result.exported,
                     result.reports.size());
    const std::string& text = result.text;
    // No file or "-" writes straight to descriptor 1 through WriteAll; a failed write reports
    // errno as the failing write left it.
    if (a.files.empty() || a.files[0] == "-") {
        if (!WriteAll(1, text))
            return Fail(std::string("не удалось записать вывод: ") +
                        IoError::FromErrno(errno).what());
        return kDone;
    }
    try {
        // The file appears whole or not at all.
        ReplaceFileAtomically(a.files[0], text.data(), text.size());
    } catch (const std::exception& e) {
        return Fail("не удалось записать «" + a.files[0] + "»: " + e.what());
    }
    return kDone;
}

int Import(const Arguments& a)
{
    // Files too big together are refused before any is read.
    std::uint64_t known = 0;
    // Sizes are summed before any reading, and the refusal names the file that takes the total
    // past the limit: with three 100 MB files, the third makes 300 MB and is named.
    for (const std::string& name : a.files) {
        known += RegularFileSize(name).value_or(0);
        if (known > kMaxInput)
            return Fail("не удалось прочитать «" + name + "»: " + kTooBig);
    }
    std::vector<vcard::Source> sources;
    std::size_t budget = kMaxInput;
    for (const std::string& name : a.files) {
        std::string error;
        // Any file that cannot be read stops the whole import, even with --skip-bad, before the
        // book is locked or opened.
        auto bytes = ReadInput(name, budget, error);
        if (!bytes)
            return Fail("не удалось прочитать «" + name + "»: " + error);
        sources.push_back({name, std::move(*bytes)});
    }

    // While the import runs the program cannot start: it waits for the lock.
    platform::CommandLock lock;
    // A dry run takes no lock, so it can run while the program is open.
    if (!a.options.dryRun) {
        lock = platform::LockForCommand(a.folder);
        if (lock.outcome == platform::CommandLock::Outcome::Running)
            return Fail("Кестовар запущен. Закройте программу и повторите импорт.");
        if (lock.outcome == platform::CommandLock::Outcome::Failed)
            return Fail("не удалось проверить, запущен ли Кестовар: " + lock.error);
    }

    vcard::ImportResult result;
    try {
        result = vcard::ImportCards(a.folder, sources, a.options, LocalToday());
    } catch (const std::exception& e) {
        return Fail(std::string("не удалось открыть книгу: ") + e.what());
    }
    // The reports are printed before the refusal or failure is checked, so a refused or failed
    // import still lists what it found.
    for (const std::string& line : result.reports)
        PrintLine(line);
    if (!result.refusal.empty())
        return Fail(result.refusal);
    if (!result.failure.empty()) {
        // If the count is unchanged, the book is told to be as it was; otherwise the new total is
        // given.
        const bool none = result.countAfter == result.countBefore;
        return Fail("импорт не удался: " + result.failure + ". " +
                    (none ? "Книга осталась прежней."
                          : "Новые записи всё же в книге: в ней " +
                                std::to_string(result.countAfter) + " записей."));
    }
    // The totals line goes to standard output, like the reports, and only on success.
    if (a.options.dryRun) {
        PrintLine("Будет добавлено записей: " + std::to_string(result.added) +
                  ", пропущено карточек: " + std::to_string(result.skipped) +
                  ". Ничего не записано (--dry-run).");
    } else {
        PrintLine("Добавлено записей: " + std::to_string(result.added) +
                  ", пропущено карточек: " + std::to_string(result.skipped) + ". В книге " +
                  std::to_string(result.countAfter) + " записей.");
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    // When Parse gives nothing, problem has been set by it and is shown through Usage.
    auto args = Parse(argc, argv, problem);
    if (!args)
        return Usage(problem);
    if (args->help) {
        std::fputs(kHelp, stdout);
        return kDone;
    }
    try {
        // The --folder value, empty when it was not given, is replaced by the folder that the
        // command works on; a failure here is a refusal, code 1.
        args->folder = platform::CommandFolder(args->folder);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // After Parse, the command can only be export or import, so anything other than export means
    // import.
    const int code = args->command == "export" ? Export(*args) : Import(*args);
    // The reports and totals are buffered, so a write error may show only at the flush; it turns
    // only a finished run into a failure and keeps an earlier failure's code.
    if (std::fflush(stdout) != 0 && code == kDone)
        return Fail("не удалось записать вывод");
    return code;
}
