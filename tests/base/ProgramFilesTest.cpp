/*
 * Checks that ProgramFiles names each of its files by joining its folder with a fixed file name,
 * and that a root folder does not get a second separator.
 */
#include "base/ProgramFiles.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramFiles, AreNamedInTheFolder)
{
    const kestovar::ProgramFiles files("/opt/kestovar");
    EXPECT_EQ(files.folder(), "/opt/kestovar");
    EXPECT_EQ(files.bookDat(), "/opt/kestovar/Book.dat");
    EXPECT_EQ(files.bookIdx(), "/opt/kestovar/Book.idx");
    EXPECT_EQ(files.settings(), "/opt/kestovar/Kestovar.ini");
    EXPECT_EQ(files.bookBak(), "/opt/kestovar/Book.bak");
    EXPECT_EQ(files.bookTmp(), "/opt/kestovar/~Book.tmp");
    // In the root the separator is already there.
    EXPECT_EQ(kestovar::ProgramFiles("/").bookDat(), "/Book.dat");
}

}  // namespace
