#include "platform/SecretStore.h"

#include "base/Errors.h"
#include "base/File.h"
#include "base/ProgramFiles.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar {

namespace {

const SecretSchema* Schema()
{
    static const SecretSchema schema = {"org.kestovar.Sync",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"book", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Without a session bus libsecret would try to start one (dbus-launch),
// which outlives the command; there is then no keyring to find either.
// GLib takes the runtime folder's bus only when it is a socket of the
// user's own, and launches one otherwise.
bool HasSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    struct stat bus {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode) &&
           bus.st_uid == ::geteuid();
}

// Whether a session bus can be used for the keyring. libsecret uses GLib's
// one shared connection, which by default ends the process when the bus
// goes away; a window must outlive its desktop's bus, so the connection is
// made here first, told not to, and kept.
bool SessionBusReady()
{
    if (!HasSessionBus())
        return false;
    static GDBusConnection* const kept = [] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus != nullptr)
            g_dbus_connection_set_exit_on_close(bus, FALSE);
        return bus;
    }();
    return kept != nullptr;
}

constexpr std::uint64_t kMaxPasswordBytes = 64 * 1024;

}  // namespace

bool StoreInKeyring(const SecretKey& key, const std::string& password)
{
    if (!SessionBusReady())
        return false;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(Schema(),
                                                       SECRET_COLLECTION_DEFAULT,
                                                       "Кестовар: синхронизация адресной книги",
                                                       password.c_str(),
                                                       nullptr,
                                                       &error,
                                                       "book",
                                                       key.bookUrl.c_str(),
                                                       "user",
                                                       key.user.c_str(),
                                                       nullptr);
    if (error != nullptr)
        g_error_free(error);
    return stored != FALSE;
}

std::optional<std::string> LookUpInKeyring(const SecretKey& key)
{
    if (!SessionBusReady())
        return std::nullopt;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(
        Schema(), nullptr, &error, "book", key.bookUrl.c_str(), "user", key.user.c_str(), nullptr);
    if (error != nullptr)
        g_error_free(error);
    if (found == nullptr)
        return std::nullopt;
    std::string password(found);
    secret_password_free(found);
    return password;
}

void ForgetInKeyring(const SecretKey& key)
{
    if (!SessionBusReady())
        return;
    GError* error = nullptr;
    secret_password_clear_sync(
        Schema(), nullptr, &error, "book", key.bookUrl.c_str(), "user", key.user.c_str(), nullptr);
    if (error != nullptr)
        g_error_free(error);
}

void StoreInFile(const std::string& programFolder, const std::string& password)
{
    const std::string path = ProgramFiles(programFolder).syncPassword();
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0) {
        // The password goes into this very file, never through a link (into
        // a synced folder, say): LookUpInFile would not read it there.
        if (!S_ISREG(old.st_mode))
            throw IoError::NotRegularFile(path);
        // A file that LookUpInFile refuses holds nothing worth keeping, and
        // its replacement would take its permission bits before the rename.
        if (old.st_uid != ::getuid() || (old.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ForgetInFile(programFolder);
    } else if (errno != ENOENT) {
        throw IoError::FromErrno(errno);
    }
    ByteFile temp = CreateReplacementTemp(path, S_IRUSR | S_IWUSR);
    try {
        // The umask may have taken the owner's bits too.
        if (::fchmod(temp.fd(), S_IRUSR | S_IWUSR) != 0)
            throw IoError::FromErrno(errno);
        temp.write(password.data(), password.size());
        temp.flush();
        RenameOver(temp.path(), path);
    } catch (...) {
        CurrentFileCalls().unlink(temp.path().c_str());
        throw;
    }
    // RenameOver keeps the bits of a file it replaced.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
        throw IoError::FromErrno(errno);
}

std::optional<std::string> LookUpInFile(const std::string& programFolder)
{
    const std::string path = ProgramFiles(programFolder).syncPassword();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw IoError::FromErrno(errno);
    }
    if (!S_ISREG(st.st_mode))
        throw IoError::NotRegularFile(path);
    if (st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw KestovarError("Файл пароля " + path +
                            " могут читать другие пользователи, поэтому он не используется. "
                            "Настройте синхронизацию снова: kestovar-sync setup.");
    const std::vector<std::uint8_t> raw =
        ByteFile(path, ByteFile::Mode::ReadOnly).readAll(kMaxPasswordBytes);
    return std::string(raw.begin(), raw.end());
}

void ForgetInFile(const std::string& programFolder)
{
    const std::string path = ProgramFiles(programFolder).syncPassword();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw IoError::FromErrno(errno);
}

}  // namespace kestovar
