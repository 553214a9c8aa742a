/*
 * Finds the running executable's folder by reading the /proc/self/exe link and cutting its last
 * path component, and picks the folder a command works on. CommandFolder prefers a given folder
 * that exists and otherwise falls back on ProgramFolder, turning its error into KestovarError.
 */
#include "platform/ProgramFolder.h"

#include "base/Errors.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestovar::platform {

std::string ProgramFolder()
{
    // readlink does not say when it truncated: grow until the answer fits.
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
        // A result that fills the whole buffer may have been cut, so only a shorter one is taken;
        // otherwise the size doubles: 256, 512, 1024.
        if (static_cast<std::size_t>(n) < buf.size())
            return FolderOf(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

std::string FolderOf(const std::string& filePath)
{
    const auto slash = filePath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    std::string folder = filePath.substr(0, slash);
    // Separators left before the name are trimmed: "/a//x" gives "/a".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A file in the root, "/x", leaves an empty folder, which becomes "/".
    return folder.empty() ? "/" : folder;
}

std::string CommandFolder(const std::string& given)
{
    if (!given.empty()) {
        struct stat st {};
        // A path that is missing or is not a folder is refused rather than replaced by the program
        // folder.
        if (::stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw KestovarError("папка «" + given + "» не найдена");
        return given;
    }
    try {
        return ProgramFolder();
    } catch (const std::exception& e) {
        throw KestovarError(std::string("не удалось найти папку программы: ") + e.what());
    }
}

}  // namespace kestovar::platform
