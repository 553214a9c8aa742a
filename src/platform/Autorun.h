#pragma once
// The autorun entry: an XDG autostart entry "Kestovar.desktop" in the user's
// autostart folder that starts the program folder's Kestovar with "/check"
// at log-on. The folder is looked up each time, from XDG_CONFIG_HOME (when
// set and absolute) or else the home folder's ".config".

#include <string>

namespace kestovar::platform {

// The user's autostart folder: $XDG_CONFIG_HOME/autostart, or
// $HOME/.config/autostart. Empty when neither gives an absolute folder.
std::string AutostartFolder();

// The entry's file: AutostartFolder() + "/Kestovar.desktop".
std::string AutorunEntryPath();

// The value of the entry's Exec key for a program folder: the program's path
// in double quotes, escaped as desktop entries require, then " /check".
std::string AutorunExecValue(const std::string& programFolder);

// Writes the entry, replacing one that exists, so that it appears whole or
// not at all. Creates the autostart folder when it is missing. Raises
// KestovarError("Failed to set data for 'Kestovar'") when it cannot.
void CreateAutorun(const std::string& programFolder);

// Removes the entry. An entry that is not there, or that cannot be removed,
// is no error.
void DeleteAutorun();

// Whether the entry exists.
bool AutorunExists();

}  // namespace kestovar::platform
