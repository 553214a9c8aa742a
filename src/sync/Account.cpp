/*
 * Reads, writes and removes the sync account, a text file of Key=Value lines in the program
 * folder. LoadAccount gives no account when the file is absent. It skips lines without "=" and
 * unknown keys, lets a later duplicate key win, and requires a book address. SaveAccount writes
 * the same four keys with a single atomic replace. RemoveAccount deletes the sync state before the
 * account.
 */
#include "sync/Account.h"

#include "base/Errors.h"
#include "base/File.h"
#include "base/ProgramFiles.h"

#include <filesystem>
#include <sstream>

namespace kestovar::sync {

namespace {

// The limit passed to readAll for the account file, 64 KiB.
constexpr std::uint64_t kMaxAccountBytes = 64 * 1024;

// Success is judged by whether the file is gone afterwards, not by remove's error code, so a file
// that was never there passes.
void RemoveIfThere(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (std::filesystem::exists(path, ignored))
        throw IoError("File access denied: " + path);
}

}  // namespace

std::optional<Account> LoadAccount(const std::string& programFolder)
{
    const std::string path = ProgramFiles(programFolder).syncAccount();
    std::error_code absent;
    if (!std::filesystem::exists(path, absent))
        return std::nullopt;
    const std::vector<std::uint8_t> raw =
        ByteFile(path, ByteFile::Mode::ReadOnly).readAll(kMaxAccountBytes);
    std::istringstream lines(std::string(raw.begin(), raw.end()));
    Account account;
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=", so a value may contain "=": "User=a=b" gives user "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Server")
            account.serverUrl = value;
        else if (key == "Book")
            account.bookUrl = value;
        else if (key == "User")
            account.user = value;
        else if (key == "Password")
            account.passwordPlace = value == "File" ? PasswordPlace::File : PasswordPlace::Keyring;
    }
    if (account.bookUrl.empty())
        throw KestovarError("Файл учётной записи синхронизации Sync.account не называет адресную "
                            "книгу. Настройте синхронизацию снова: kestovar-sync setup.");
    return account;
}

void SaveAccount(const std::string& programFolder, const Account& account)
{
    // One line a value: an address from a server's answer must not add lines.
    for (const std::string* value : {&account.serverUrl, &account.bookUrl, &account.user})
        for (const unsigned char c : *value)
            if (c < 0x20 || c == 0x7F)
                throw KestovarError("Адрес или имя пользователя синхронизации содержит "
                                    "управляющие символы и не может быть сохранено.");
    const std::string text =
        "Server=" + account.serverUrl + "\nBook=" + account.bookUrl + "\nUser=" + account.user +
        "\nPassword=" + (account.passwordPlace == PasswordPlace::File ? "File" : "Keyring") + "\n";
    ReplaceFileAtomically(ProgramFiles(programFolder).syncAccount(), text.data(), text.size());
}

void RemoveAccount(const std::string& programFolder)
{
    const ProgramFiles files(programFolder);
    // The account last: while it stands, a half-done removal can be repeated.
    RemoveIfThere(files.syncState());
    RemoveIfThere(files.syncAccount());
}

}  // namespace kestovar::sync
