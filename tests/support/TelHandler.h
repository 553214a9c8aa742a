#pragma once
// A handler of "tel:" addresses registered the way a desktop does it, in data
// and configuration folders of the test's own: a desktop file that declares
// x-scheme-handler/tel and is the default for it. Its command writes the
// address it was given to a file, so that a test sees that the handler really
// ran and what it received.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestovar::test {

class TelHandlerHome {
public:
    // Points the desktop's folders at folders inside home. The desktop's
    // folders are read once per process: this comes before anything asks for
    // an application.
    explicit TelHandlerHome(std::filesystem::path home)
        : home_(std::move(home))
    {
        namespace fs = std::filesystem;
        fs::create_directories(home_ / "data/applications");
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "none");
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (home_ / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home_ / "none").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }

    // The file that the handler writes the address to once it ran.
    std::filesystem::path received() const { return home_ / "received"; }
    // What the handler received; empty before it ran.
    std::string receivedAddress() const
    {
        std::ostringstream text;
        text << std::ifstream(received()).rdbuf();
        return text.str();
    }

    // Registers the handler "test-phone.desktop" as the default for "tel:".
    void registerHandler() const
    {
        const std::string script = home_ / "record.sh";
        const std::string out = received();
        // Written whole under another name first: the test waits for the file.
        std::ofstream(script) << "printf '%s' \"$1\" > " << out << ".part && mv " << out << ".part "
                              << out << "\n";
        std::ofstream(home_ / "data/applications/test-phone.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test phone\nExec=/bin/sh " << script
            << " %u\nMimeType=x-scheme-handler/tel;\nNoDisplay=true\n";
        std::ofstream(home_ / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tel=test-phone.desktop\n";
    }

    // Removes the handler and what it received.
    void unregisterHandler() const
    {
        std::filesystem::remove(home_ / "data/applications/test-phone.desktop");
        std::filesystem::remove(home_ / "config/mimeapps.list");
        std::filesystem::remove(received());
    }

private:
    std::filesystem::path home_;
};

}  // namespace kestovar::test
