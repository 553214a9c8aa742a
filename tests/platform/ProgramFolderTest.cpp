/*
 * Checks that ProgramFolder gives the folder of the executable as /proc/self/exe resolves it,
 * whatever the working directory, and that FolderOf cuts the last name off a path, keeping the
 * root's lone slash, dropping doubled separators before the name and passing non-ASCII names
 * unchanged.
 */
#include "platform/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestovar::platform {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable)
{
    const auto exe = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(ProgramFolder(), exe.parent_path().string());
    // The working directory plays no part.
    const auto before = std::filesystem::current_path();
    // Moving to the root shows the result is not built from a relative path; the old directory is
    // put back so later tests start where they did.
    std::filesystem::current_path("/");
    EXPECT_EQ(ProgramFolder(), exe.parent_path().string());
    std::filesystem::current_path(before);
}

TEST(ProgramFolder, FolderOfAPathHasNoTrailingSeparatorExceptTheRoot)
{
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/opt/kestovar/Kestovar", "/opt/kestovar"},
        {"/Kestovar", "/"},
        {"/opt//Kestovar", "/opt"},
        {"/папка с пробелом/Kestovar", "/папка с пробелом"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace kestovar::platform
