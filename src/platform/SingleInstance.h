#pragma once
// One interactive instance per user. The instance that holds the lock file
// listens on a local socket; a later start asks it over that socket to come
// forward (WMRestoreApp), waits for its answer and ends. Plain POSIX: the
// executable uses this before any window library is loaded.
//
// The rendezvous is keyed on the main window's identifier and caption, in a
// folder that only this user can enter. Starts that see different runtime
// folders (a desktop start beside an su or ssh one) meet no rendezvous in
// common; the lock on the program folder keeps them off one book.

#include <chrono>
#include <functional>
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

// What a lockout (see LockOutInstance) writes into the lock file while it
// holds the lock, so that a start that waits can tell it from an instance
// that does not answer yet. The instance empties the file when it takes the
// lock: a lockout that crashed leaves the mark behind.
inline constexpr std::string_view kLockOutMark = "lockout\n";

// Where the lock file and the socket of the rendezvous live.
struct InstanceRendezvous {
    std::string folder;
    std::string lockPath;
    std::string socketPath;
};

// True when path is a real folder (not a symbolic link) owned by this user
// that no one else may enter or change (no group or other permission bits).
bool IsPrivateFolder(const std::string& path);

// The user's state folder: $XDG_STATE_HOME when it is an absolute path of
// this user's (or missing), otherwise $HOME/.local/state when HOME is this
// user's folder, otherwise the same under the home folder of the user
// database. Empty when there is no home folder.
std::string StateHome();

// The rendezvous: in $XDG_RUNTIME_DIR when that is a private folder,
// otherwise in <stateHome>/kestovar, made 0700 (with any missing folders
// above it) when missing. Never in a shared folder such as /tmp, where
// another user could take the name first. Raises std::system_error when no
// private folder can be had.
InstanceRendezvous FindRendezvous(const std::string& stateHome = StateHome());

struct InstanceClaim {
    enum class Outcome {
        Primary,     // this process is the running instance
        HandedOver,  // the running instance has come forward: end quietly
        Unanswered,  // the lock stayed held and no one answered until the timeout
        Failed,      // the rendezvous could not be used; see error
    };
    Outcome outcome = Outcome::Failed;
    // Unanswered: the lock was held by a lockout (a command that changes the
    // book), not by a running instance, when the wait ended.
    bool lockedOut = false;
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
// that process ends meanwhile, this one takes its place. lockedOut, when
// given, is called once when the wait turns out to be for a lockout.
InstanceClaim ClaimInstance(const InstanceRendezvous& where,
                            std::chrono::milliseconds timeout = kHandOverTimeout,
                            const std::function<void()>& lockedOut = {});

// Keeps the interactive program from running without becoming it: takes the
// lock of the rendezvous but never listens, so a start meanwhile waits (it
// keeps asking, as for an instance that does not answer yet) and takes over
// once the lock is released. The lock file carries kLockOutMark meanwhile,
// which tells the start whom it waits for. For a command that changes the
// book.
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

// The advisory lock that one interactive instance holds on its program
// folder, whatever its rendezvous, so that two windows never work on one
// book. It is a lock on the folder itself: it leaves no file behind, needs
// no right to write, and survives the book files being replaced by rename.
struct FolderLock {
    enum class Outcome {
        Held,         // fd holds the lock until it is closed or the process ends
        Busy,         // another process holds it
        Unsupported,  // the file system has no such locks (or the folder
                      // cannot be opened); error tells why
    };
    Outcome outcome = Outcome::Unsupported;
    int fd = -1;  // close-on-exec
    std::string error;
};

// Takes the lock on folder. While another process holds it, tries again
// until `wait` has passed: an instance that is ending lets go of its
// rendezvous and of this lock a moment apart.
FolderLock LockProgramFolder(const std::string& folder,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

// What a command that changes the book holds while it works: the lockout,
// so that no window of this session starts meanwhile, and the program
// folder's lock, which a window started in another session (another
// runtime folder, not met at the rendezvous) holds on its folder.
struct CommandLock {
    enum class Outcome {
        Held,     // no window runs; the locks stay until release() or the end
        Running,  // a window runs on the folder
        Failed,   // the rendezvous could not be looked at; see error
    };
    Outcome outcome = Outcome::Failed;
    std::string error;
    InstanceLockout instance;
    // Unsupported where the file system has no such locks: the command
    // goes on all the same.
    FolderLock folder;

    // Both locks are held, the folder's too.
    bool whole() const
    {
        return outcome == Outcome::Held && folder.outcome == FolderLock::Outcome::Held;
    }
    void release();
};
CommandLock LockForCommand(const std::string& programFolder);

// True when the process at the other end of a connected local socket runs as
// this process's user.
bool PeerIsSameUser(int connectedFd);

}  // namespace kestovar::platform
