#pragma once
// The entry points of the window library. The executable loads the library
// (dlopen) only when it needs a window, so that a start that shows nothing
// never loads Qt.

extern "C" {

// The interactive program: the main window and its message loop. listenFd is
// the single-instance socket, already listening, on which a second start asks
// this instance to come forward. Returns the process exit code.
typedef int (*KestovarRunInteractiveFn)(int argc, char** argv, const char* programFolder,
                                        int listenFd);
int KestovarRunInteractive(int argc, char** argv, const char* programFolder, int listenFd);

}
