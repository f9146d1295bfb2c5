// The console calls each host provides; only printing in console.cpp uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the tool's text, which is UTF-8, to standard output or standard error. A console is given it as
// UTF-16, so that it shows every character whatever its code page; a pipe or a file takes the bytes as they
// are, through the C stream.
void consoleWrite(bool toError, const char* text, size_t length);

// The standard output handle, and its current text attributes in *attributes (false when unavailable).
intptr_t consoleOutputHandle();
bool consoleReadAttributes(intptr_t handle, uint16_t* attributes);
// Fails (and writes nothing) when the output is not a console.
bool consoleWriteAttributes(intptr_t handle, uint16_t attributes, uint16_t savedAttributes);
// Whether standard output is a console: text must then be pushed through after each message to keep it in step
// with colour changes.
bool consoleIsInteractive(intptr_t handle);
// Clears the output console from the cursor to the end of its line; nothing when it is no console. Text already
// written to the C stream must be flushed first.
void consoleClearToLineEnd(intptr_t handle);
// The output console's width in columns (0 when unknown, or when it is no console).
unsigned consoleOutputColumns(intptr_t handle);

// Whether standard error is a terminal, and its width in columns (0 when unknown).
bool consoleErrorIsTerminal();
unsigned consoleErrorColumns();

// The system's words for the error that the write which just failed left behind.
std::string consoleLastErrorText();

// Has onInterrupt called, on a thread where it may take locks and print, when the user interrupts the tool
// (SIGINT; Ctrl+C or Ctrl+Break). Called before the process starts any other thread. Nothing when interrupts
// are ignored already, as they are for a background job.
void consoleWatchInterrupts(void (*onInterrupt)());
// Ends the process as an interrupted one, without running the destructors of statics other threads may use.
[[noreturn]] void consoleEndInterrupted();
