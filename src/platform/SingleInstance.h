#pragma once
// One interactive instance per user. The instance that holds the lock file
// listens on a local socket; a later start asks it over that socket to come
// forward (WMRestoreApp), waits for its answer and ends. Plain POSIX: the
// executable uses this before any window library is loaded.
//
// The rendezvous is keyed on the main window's identifier and caption, in a
// folder that only this user can enter.

#include <chrono>
#include <string>
#include <string_view>

namespace kestovar::platform {

inline constexpr char kInstanceIdentifier[] = "TfrmKestovar";
inline constexpr char kInstanceCaption[] = "Кестовар";

// What a second start sends, and what the running instance answers once it
// has come forward. One line each.
inline constexpr std::string_view kRestoreRequest = "WMRestoreApp\n";
inline constexpr std::string_view kRestoreReply = "done\n";

inline constexpr std::chrono::milliseconds kHandOverTimeout{30000};

// Where the lock file and the socket of the rendezvous live.
struct InstanceRendezvous {
    std::string folder;
    std::string lockPath;
    std::string socketPath;
};

// True when path is a real folder (not a symbolic link) owned by this user
// that no one else may enter or change (no group or other permission bits).
bool IsPrivateFolder(const std::string& path);

// The rendezvous: in $XDG_RUNTIME_DIR when that is a private folder,
// otherwise in <fallbackBase>/kestovar-<uid>, made 0700 when missing.
// Raises std::system_error when no private folder can be had.
InstanceRendezvous FindRendezvous(const std::string& fallbackBase = "/tmp");

struct InstanceClaim {
    enum class Outcome {
        Primary,     // this process is the running instance
        HandedOver,  // the running instance has come forward: end quietly
        Failed,      // neither could be done; see error
    };
    Outcome outcome = Outcome::Failed;
    // Primary: the listening socket (close-on-exec, blocking). The restore
    // listener of the window library takes it over.
    int listenFd = -1;
    // Primary: the lock. It must stay open while the process runs; the system
    // releases it when the process ends, however it ends.
    int lockFd = -1;
    std::string error;
};

// Becomes the running instance, or hands over to the one that runs. While
// another process holds the lock, keeps trying to reach it until timeout; if
// that process ends meanwhile, this one takes its place.
InstanceClaim ClaimInstance(const InstanceRendezvous& where,
                            std::chrono::milliseconds timeout = kHandOverTimeout);

// Keeps the interactive program from running without becoming it: takes the
// lock of the rendezvous but never listens, so a start meanwhile waits (it
// keeps asking, as for an instance that does not answer yet) and takes over
// once the lock is released. For a command that changes the book.
struct InstanceLockout {
    enum class Outcome {
        Held,     // no instance runs; lockFd keeps it so until closed
        Running,  // the interactive program runs
        Failed,   // the lock could not be looked at; see error
    };
    Outcome outcome = Outcome::Failed;
    int lockFd = -1;
    std::string error;
};
InstanceLockout LockOutInstance(const InstanceRendezvous& where);

// True when the process at the other end of a connected local socket runs as
// this process's user.
bool PeerIsSameUser(int connectedFd);

} // namespace kestovar::platform
