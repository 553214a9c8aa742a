#pragma once
// The entry points of the window library. The executable loads the library
// (dlopen) only when it needs a window, so that a start that shows nothing
// never loads Qt. The executable has a C++ runtime of its own, linked in, so
// only plain C data crosses here and no exception may: each entry point
// ends what it throws itself.

namespace kestovar {
struct Date;
struct DueBirthday;
}  // namespace kestovar

extern "C" {

// The interactive program: the main window and its message loop. listenFd is
// the single-instance socket, already listening, on which a second start asks
// this instance to come forward. Returns the process exit code.
typedef int (*KestovarRunInteractiveFn)(int argc, char** argv, const char* programFolder,
                                        int listenFd) noexcept;
int KestovarRunInteractive(int argc, char** argv, const char* programFolder, int listenFd) noexcept;

// The greeting-only program: the greeting window alone over the birthdays
// that the scan found (count >= 1), until it is closed. Returns the exit code.
typedef int (*KestovarRunGreetingFn)(int argc, char** argv, const char* programFolder,
                                     const kestovar::DueBirthday* items, int count,
                                     const kestovar::Date* today) noexcept;
int KestovarRunGreeting(int argc, char** argv, const char* programFolder,
                        const kestovar::DueBirthday* items, int count,
                        const kestovar::Date* today) noexcept;

// The general error handler's box for an error that ends the program before
// any window shows: the message (UTF-8) under the application's title, until
// the user closes it.
typedef void (*KestovarShowErrorFn)(const char* message) noexcept;
void KestovarShowError(const char* message) noexcept;
}
