// The console on Windows: text attributes of the standard output's screen buffer, widths, errors and Ctrl+C.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/console_os.h"

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void (*gOnInterrupt)() = nullptr;

// The system runs this on a thread of its own, so it may take locks and print.
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    gOnInterrupt();
    return TRUE;
}

}  // namespace

intptr_t consoleOutputHandle() { return reinterpret_cast<intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)); }

// Fails when standard output is redirected to a file or pipe; the caller then keeps 0 and nothing is coloured.
bool consoleReadAttributes(intptr_t handle, uint16_t* attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return false;
    *attributes = info.wAttributes;
    return true;
}

// The console keeps the attribute word itself, so restoring is just another write of the saved word.
bool consoleWriteAttributes(intptr_t handle, uint16_t attributes, uint16_t) {
    return SetConsoleTextAttribute(asHandle(handle), attributes) != 0;
}

bool consoleIsInteractive(intptr_t handle) {
    DWORD mode = 0;
    return GetConsoleMode(asHandle(handle), &mode) != 0;
}

void consoleClearToLineEnd(intptr_t handle) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return;
    const DWORD count = info.dwSize.X > info.dwCursorPosition.X ? DWORD(info.dwSize.X - info.dwCursorPosition.X) : 0;
    DWORD written = 0;
    FillConsoleOutputCharacterA(asHandle(handle), ' ', count, info.dwCursorPosition, &written);
    FillConsoleOutputAttribute(asHandle(handle), info.wAttributes, count, info.dwCursorPosition, &written);
}

unsigned consoleOutputColumns(intptr_t handle) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

bool consoleErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned consoleErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

// The C runtime keeps the system's error of a failed WriteFile; one it raised itself has only errno.
std::string consoleLastErrorText() {
    const DWORD error = GetLastError();
    const int runtimeError = errno;
    char* words = nullptr;
    const DWORD length =
        error == 0 ? 0
                   : FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, reinterpret_cast<char*>(&words), 0, nullptr);
    if (length == 0) return std::strerror(runtimeError);
    std::string text(words, length);
    LocalFree(words);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void consoleWatchInterrupts(void (*onInterrupt)()) {
    gOnInterrupt = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}

void consoleEndInterrupted() { std::_Exit(130); }
