// Printing for the whole tool: plain and coloured messages, formatting, hex text, and the status line kept
// clear of them.
#include "console/console.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "console/console_os.h"

ConsoleState gConsole = {-1, 0};

namespace {

// Messages come from more than one thread (the run's and the status line's); each reaches the console whole.
std::mutex gLock;
bool gInteractive = false;
bool gColours = true;
bool gErrorIsTerminal = false;
// Standard output's current line is unfinished (a progress line ending in a carriage return, say).
bool gLineOpen = false;
std::string gStatusText;
size_t gStatusShown = 0;  // characters of the status line on the screen now

bool sameTerminal() { return gInteractive && gErrorIsTerminal; }

void writeError(const std::string& text) {
    consoleWrite(true, text.data(), text.size());
    std::fflush(stderr);
}

void eraseStatus() {
    if (gStatusShown == 0) return;
    writeError("\r" + std::string(gStatusShown, ' ') + "\r");
    gStatusShown = 0;
}

// At most WIDTH bytes of TEXT, and so at most as many columns; never a part of a character: a cut inside a
// UTF-8 sequence goes back to its first byte.
std::string cutToWidth(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    size_t end = width;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Cut to the terminal's width, so that it never wraps and a carriage return always reaches its start.
void drawStatus() {
    if (gStatusText.empty() || !gErrorIsTerminal) return;
    // Sharing a terminal, it waits until standard output has finished its line.
    if (sameTerminal() && gLineOpen) return;
    const unsigned columns = consoleErrorColumns();
    const std::string text = cutToWidth(gStatusText, columns > 1 ? columns - 1 : 79);
    // A shorter text blanks what is left of the longer one before it.
    const size_t wipe = gStatusShown > text.size() ? gStatusShown - text.size() : 0;
    writeError("\r" + text + std::string(wipe, ' '));
    gStatusShown = text.size() + wipe;
}

void setAttributes(uint16_t attributes) {
    consoleWriteAttributes(gConsole.outputHandle, attributes, gConsole.savedAttributes);
}

std::string formatArgs(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (length > 0) {
        text.resize(size_t(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(size_t(length));
    }
    va_end(again);
    return text;
}

// Under the lock: the console as it was before the tool, for an ending that leaves its work undone.
// Standard output to a pipe or a file is left as it is: what it holds unfinished is not pushed after all.
void abandonConsole() {
    eraseStatus();
    if (!gInteractive) return;
    // A progress line has put the cursor back to its start; what follows must not mingle with it.
    if (gLineOpen) {
        std::fflush(stdout);
        consoleClearToLineEnd(gConsole.outputHandle);
    }
    if (gColours) setAttributes(gConsole.savedAttributes);
    std::fflush(stdout);
}

// Under the lock. A report that cannot be written must not end as a success; a run that goes on would only
// lose more of it, so the tool ends here, without the destructors of statics the other threads still use.
[[noreturn]] void endOnWriteError(const std::string& reason) {
    abandonConsole();
    writeError("tamsel: write error: " + reason + "\n");
    std::_Exit(1);
}

// Under the lock, straight after each write to standard output, while errno still tells why it failed.
void checkOutput() {
    if (std::ferror(stdout)) endOnWriteError(consoleLastErrorText());
}

void flushOutput() {
    std::fflush(stdout);
    checkOutput();
}

// On a console, a line redrawn in place is cut to the width, since a wrapped one leaves its first rows behind
// when the carriage return goes back to the start of its last. A finished line keeps its text, but not blanks
// past the width (padding meant to wipe a progress line, which the console clears itself).
std::string fitToConsole(const std::string& text) {
    const unsigned columns = consoleOutputColumns(gConsole.outputHandle);
    if (columns < 2) return text;
    const size_t width = columns - 1;
    std::string fitted;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            std::string rest = text.substr(start);
            if (rest.back() == '\r') rest = cutToWidth(rest.substr(0, rest.size() - 1), width) + '\r';
            return fitted + rest;
        }
        size_t end = newline;
        while (end - start > width && text[end - 1] == ' ') --end;
        fitted.append(text, start, end - start).push_back('\n');
        start = newline + 1;
    }
    return fitted;
}

// Under the lock. Every line is pushed through when it ends, so a pipe or a log sees each result as it comes
// and an interrupted run keeps what it printed; on a console, every message.
void write(const std::string& given) {
    if (given.empty()) return;
    const std::string text = gInteractive ? fitToConsole(given) : given;
    if (sameTerminal()) eraseStatus();
    // A message after a progress line starts over it, and may be shorter: clear what the progress line showed.
    if (gLineOpen && gInteractive && text.back() != '\r') {
        flushOutput();
        consoleClearToLineEnd(gConsole.outputHandle);
    }
    if (text.back() == '\r' && gInteractive) {
        // A line that returns to its start first clears what a longer line before it left there.
        consoleWrite(false, text.data(), text.size() - 1);
        flushOutput();
        consoleClearToLineEnd(gConsole.outputHandle);
        consoleWrite(false, "\r", 1);
    } else {
        consoleWrite(false, text.data(), text.size());
    }
    checkOutput();
    if (gInteractive || text.back() == '\n') flushOutput();
    gLineOpen = text.back() != '\n';
}

// On the interrupt watcher's thread. A write that never returns (to a pipe nobody reads) may hold the console:
// after a while the tool ends without tidying it.
void onInterrupt() {
    std::unique_lock<std::mutex> hold(gLock, std::defer_lock);
    for (int tries = 0; !hold.try_lock(); ++tries) {
        if (tries == 100) consoleEndInterrupted();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    abandonConsole();
    writeError("tamsel: interrupted\n");
    consoleEndInterrupted();
}

}  // namespace

void setupConsole() {
    gConsole.outputHandle = consoleOutputHandle();
    uint16_t attributes = 0;
    gConsole.savedAttributes = consoleReadAttributes(gConsole.outputHandle, &attributes) ? attributes : 0;
    gInteractive = consoleIsInteractive(gConsole.outputHandle);
    gErrorIsTerminal = consoleErrorIsTerminal();
    // The common conventions for "no colour, please".
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    gColours = !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0);
}

void watchInterrupts() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    consoleWatchInterrupts(onInterrupt);
}

bool finishOutput() {
    std::lock_guard<std::mutex> hold(gLock);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    const std::string reason = consoleLastErrorText();
    abandonConsole();
    writeError("tamsel: write error: " + reason + "\n");
    return false;
}

void printPlain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatArgs(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(gLock);
    write(text);
    drawStatus();
}

void printColored(uint16_t color, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatArgs(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(gLock);
    // Erased before the colour changes, so the status line is never drawn over in colour.
    if (sameTerminal()) eraseStatus();
    if (gColours && color != 0 && color != 7) {
        setAttributes(coloredAttributes(gConsole.savedAttributes, color));
        checkOutput();
    }
    write(text);
    if (gColours && color != 0) {
        setAttributes(gConsole.savedAttributes);
        checkOutput();
    }
    drawStatus();
}

void printError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatArgs(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(gLock);
    eraseStatus();
    writeError(text);
    drawStatus();
}

int formatString(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written < 0 ? -1 : written;
}

void printLine(const char* text) {
    std::lock_guard<std::mutex> hold(gLock);
    write(std::string(text) + "\n");
    drawStatus();
}

char* hexString(const uint8_t* bytes, int count, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    int i = 0;
    for (; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[count > 0 ? 2 * count : 0] = 0;
    return out;
}

bool statusLineAvailable() { return gErrorIsTerminal; }

bool statusLineSharesOutput() { return sameTerminal(); }

void showStatusLine(const char* text) {
    std::lock_guard<std::mutex> hold(gLock);
    gStatusText = text;
    drawStatus();
}

void clearStatusLine() {
    std::lock_guard<std::mutex> hold(gLock);
    eraseStatus();
    gStatusText.clear();
}
