// The console on POSIX hosts: ANSI colours only when standard output is a terminal, widths, errors and SIGINT.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "console/console_os.h"

// A terminal takes UTF-8 as it is, by convention.
void consoleWrite(bool toError, const char* text, size_t length) {
    std::fwrite(text, 1, length, toError ? stderr : stdout);
}

intptr_t consoleOutputHandle() { return STDOUT_FILENO; }

// A terminal reports the usual light grey on black, as a fresh console would; anything else has no attributes.
bool consoleReadAttributes(intptr_t handle, uint16_t* attributes) {
    if (!isatty(static_cast<int>(handle))) return false;
    *attributes = 0x07;
    return true;
}

bool consoleWriteAttributes(intptr_t handle, uint16_t attributes, uint16_t savedAttributes) {
    if (!isatty(static_cast<int>(handle))) return false;
    std::fflush(stdout);
    if (attributes == savedAttributes) {
        std::fputs("\x1b[0m", stdout);
    } else {
        // Console foreground bits are blue 1, green 2, red 4, intensity 8; ANSI orders them red, green, blue.
        unsigned fg = attributes & 0x0F;
        unsigned ansi = ((fg & 4) ? 1 : 0) | ((fg & 2) ? 2 : 0) | ((fg & 1) ? 4 : 0);
        std::fprintf(stdout, "\x1b[%um", ((fg & 8) ? 90 : 30) + ansi);
    }
    std::fflush(stdout);
    return true;
}

bool consoleIsInteractive(intptr_t handle) { return isatty(static_cast<int>(handle)) != 0; }

void consoleClearToLineEnd(intptr_t handle) {
    if (!isatty(static_cast<int>(handle))) return;
    std::fputs("\x1b[K", stdout);
}

unsigned consoleOutputColumns(intptr_t handle) {
    struct winsize size {};
    if (ioctl(static_cast<int>(handle), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool consoleErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

unsigned consoleErrorColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::string consoleLastErrorText() { return std::strerror(errno); }

namespace {

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

// A signal handler could do nothing of what the ending needs (locks, stdio). So SIGINT stays blocked in every
// thread, each inheriting the mask from this one, and a thread of its own takes it with sigwait.
void consoleWatchInterrupts(void (*onInterrupt)()) {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
    const sigset_t interrupt = interruptSet();
    if (pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) != 0) return;
    try {
        std::thread([interrupt, onInterrupt] {
            int number = 0;
            while (sigwait(&interrupt, &number) != 0 || number != SIGINT) {
            }
            onInterrupt();
        }).detach();
    } catch (...) {
        // Without the thread the signal keeps its default: the tool ends at once, as it always could.
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    }
}

// Killed by the signal, as if it had not been caught: the shell then reads status 130 and also stops a script
// that started the tool, where an exit status of 130 would let the script go on with its next command.
void consoleEndInterrupted() {
    signal(SIGINT, SIG_DFL);
    const sigset_t interrupt = interruptSet();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    raise(SIGINT);
    std::_Exit(130);
}
