#pragma once
// The program folder: the folder of the running executable. The book, its
// index and the settings live there, whatever the working directory is.

#include <string>

namespace kestovar::platform {

// The folder of /proc/self/exe, without a trailing separator ("/" stays "/").
// Raises std::system_error when the executable's path cannot be read.
std::string ProgramFolder();

// The folder a command-line tool works on: the one given with --folder,
// which must be a folder, or else the program folder. Raises KestovarError
// with a Russian message when there is none.
std::string CommandFolder(const std::string& given);

// The folder part of an absolute file path, without a trailing separator;
// "/" for a file in the root.
std::string FolderOf(const std::string& filePath);

}  // namespace kestovar::platform
