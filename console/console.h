// The only ways the tool prints or formats text, plain or in a console colour.
#pragma once

#include <cinttypes>
#include <cstdint>

constexpr uint16_t kColorGreen = 10;
constexpr uint16_t kColorRed = 12;

struct ConsoleState {
    intptr_t outputHandle;
    uint16_t savedAttributes;
};

extern ConsoleState gConsole;

// Saves the output handle and its text attributes; failures leave the attributes 0 and printing plain. No colour
// is used when NO_COLOR is set (to anything but nothing) or TERM is "dumb".
void setupConsole();
// From now on an interrupt (SIGINT; Ctrl+C or Ctrl+Break) erases the status line, restores the colour, says
// "tamsel: interrupted" and ends the tool as an interrupted program ends: killed by the signal on POSIX (status
// 130 in a shell), status 130 on Windows. Called once, before the tool starts any thread.
void watchInterrupts();
// Printing ends the tool with status 1 and "tamsel: write error: <reason>" on standard error as soon as standard
// output fails (a full disk, a pipe whose reader is gone while SIGPIPE is ignored). This pushes out what is left
// and says whether all of it was written; when not, the message is printed and false returned.
bool finishOutput();

void printPlain(const char* format, ...);
void printColored(uint16_t color, const char* format, ...);
// A message on standard error, for output that must stay apart from a report on standard output.
void printError(const char* format, ...);
// Unbounded like sprintf: the caller sizes the buffer. Returns the characters written or -1.
int formatString(char* buffer, const char* format, ...);
void printLine(const char* text);
char* hexString(const uint8_t* bytes, int count, char* out);

// The status line: one line on standard error, drawn only when standard error is a terminal. When standard
// output shares that terminal, each message erases it first and it comes back once the message's line is complete.
bool statusLineAvailable();
// Whether it would share its terminal with standard output.
bool statusLineSharesOutput();
// Replaces its text and draws it.
void showStatusLine(const char* text);
// Erases it; nothing more is drawn until the next show.
void clearStatusLine();

// The attribute word a coloured message is shown with: the saved background and upper bits kept.
inline uint16_t coloredAttributes(uint16_t saved, uint16_t color) {
    return static_cast<uint16_t>((saved & 0xFFF0) | color);
}
