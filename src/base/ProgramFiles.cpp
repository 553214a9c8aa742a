#include "base/ProgramFiles.h"

#include <utility>

namespace kestovar {

ProgramFiles::ProgramFiles(std::string folder)
    : folder_(std::move(folder))
{
}

std::string ProgramFiles::in(const char* name) const
{
    // In the root the separator is already there.
    return (folder_ == "/" ? std::string() : folder_) + "/" + name;
}

}  // namespace kestovar
