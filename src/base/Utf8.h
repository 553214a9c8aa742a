#pragma once
// Whether bytes are UTF-8: every lead byte one that can start a character,
// followed by as many continuation bytes as it announces.

#include <string_view>

namespace kestovar {

bool IsUtf8(std::string_view s);

}  // namespace kestovar
