// The entry point. It decides how the program runs before any window library
// is loaded: a start that shows nothing, or only hands over to the running
// instance, never loads Qt.

#include "app/KestovarUi.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using kestovar::platform::InstanceClaim;

// The start-up birthday check, run by the autorun entry. For now it shows
// nothing and ends.
int RunGreetingOnly(const std::string& programFolder)
{
    (void)programFolder;
    return 0;
}

// Loads the window library from the program folder and runs the main window.
int RunInteractive(int argc, char** argv, const std::string& programFolder, int listenFd)
{
    const std::string library = programFolder + "/libKestovarUi.so";
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Kestovar: %s\n", ::dlerror());
        return 1;
    }
    auto run = reinterpret_cast<KestovarRunInteractiveFn>(::dlsym(handle, "KestovarRunInteractive"));
    if (!run) {
        std::fprintf(stderr, "Kestovar: %s\n", ::dlerror());
        return 1;
    }
    // The library stays loaded until the process ends: Qt's own clean-up at
    // exit still runs code from it.
    return run(argc, argv, programFolder.c_str(), listenFd);
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    try {
        folder = kestovar::platform::ProgramFolder();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kestovar: %s\n", e.what());
        return 1;
    }

    if (argc > 1 && std::strcmp(argv[1], "/check") == 0)
        return RunGreetingOnly(folder);

    InstanceClaim claim;
    try {
        claim = kestovar::platform::ClaimInstance(kestovar::platform::FindRendezvous());
    } catch (const std::exception& e) {
        claim.error = e.what();
    }
    switch (claim.outcome) {
    case InstanceClaim::Outcome::HandedOver:
        return 0;
    case InstanceClaim::Outcome::Primary:
        // claim.lockFd stays open until the process ends.
        return RunInteractive(argc, argv, folder, claim.listenFd);
    case InstanceClaim::Outcome::Failed:
        break;
    }
    std::fprintf(stderr, "Kestovar: cannot check for a running instance: %s\n",
                 claim.error.c_str());
    return 1;
}
