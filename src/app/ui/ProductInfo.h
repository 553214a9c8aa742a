#pragma once
// What the About dialog tells about the program and its makers: the one place
// for these texts.

namespace kestovar::product {

inline constexpr const char* kName = "Кестовар";
// The version and the build number come from the build (CMake's project).
inline constexpr const char* kVersionLine =
    "Версия:  " KESTOVAR_VERSION "   (Build " KESTOVAR_BUILD_NUMBER ")";
inline constexpr const char* kCopyright = "© 2026 Kestovar developers";
inline constexpr const char* kDeveloper = "Разработка: Kestovar developers";
// The two links, without their schemes: the dialog shows them so and adds
// "mailto:" and "http://" when they are opened.
inline constexpr const char* kEmail = "kestovar@example.org";
inline constexpr const char* kHomePage = "example.org/kestovar";

}  // namespace kestovar::product
