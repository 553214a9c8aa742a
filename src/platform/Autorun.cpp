#include "platform/Autorun.h"

#include "base/File.h"
#include "base/Errors.h"
#include "base/Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar::platform {

namespace {

constexpr const char* kEntryName = "/Kestovar.desktop";

[[noreturn]] void FailSet()
{
    throw KestovarError("Failed to set data for 'Kestovar'");
}

bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); IsAbsolute(home))
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && IsAbsolute(pw->pw_dir))
        return pw->pw_dir;
    return {};
}

// Creates the folder and its missing parents; new ones are private to the
// user, as the base folders of the XDG layout are meant to be.
bool MakeFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string AutostartFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(config))
        return std::string(config) + "/autostart";
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return (home == "/" ? std::string() : home) + "/.config/autostart";
}

std::string AutorunEntryPath()
{
    const std::string folder = AutostartFolder();
    return folder.empty() ? std::string() : folder + kEntryName;
}

std::string AutorunExecValue(const std::string& programFolder)
{
    const std::string program =
        (programFolder == "/" ? std::string() : programFolder) + "/Kestovar";
    // The argument goes in double quotes, where a backslash keeps the
    // characters ", `, $ and the backslash itself literal. A "%" starts a
    // field code anywhere in the line: "%%" stands for the character.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += "\" /check";
    // The escapes of every string value of the file come on top.
    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

void CreateAutorun(const std::string& programFolder)
{
    const std::string folder = AutostartFolder();
    // Desktop entries are UTF-8 throughout; a path in another encoding cannot
    // be written into one.
    if (folder.empty() || !IsUtf8(programFolder) || !MakeFolders(folder))
        FailSet();
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Kestovar\n"
                                "Comment=Поздравления с днями рождения\n"
                                "Exec=" +
                                AutorunExecValue(programFolder) +
                                "\n"
                                "Terminal=false\n"
                                "NoDisplay=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    // Atomic, so that a session starting meanwhile sees the old entry or the
    // new one, never half of one.
    try {
        ReplaceFileAtomically(folder + kEntryName, content.data(), content.size());
    } catch (const KestovarError&) {
        FailSet();
    }
}

void DeleteAutorun()
{
    const std::string path = AutorunEntryPath();
    if (!path.empty())
        ::unlink(path.c_str());
}

bool AutorunExists()
{
    const std::string path = AutorunEntryPath();
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kestovar::platform
