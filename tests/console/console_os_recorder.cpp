// A console host for the printing tests: standard output a console only when a test says so, standard error
// never; every attribute change is recorded.
#include "tests/console/console_os_recorder.h"

#include <cstdio>
#include <cstdlib>

#include "console/console_os.h"

std::vector<uint16_t> gRecordedAttributes;
unsigned gRecordedOutputColumns = 0;

void consoleWrite(bool toError, const char* text, size_t length) {
    std::fwrite(text, 1, length, toError ? stderr : stdout);
}

intptr_t consoleOutputHandle() { return 1; }
bool consoleReadAttributes(intptr_t, uint16_t*) { return false; }

bool consoleWriteAttributes(intptr_t, uint16_t attributes, uint16_t) {
    gRecordedAttributes.push_back(attributes);
    return true;
}

bool consoleIsInteractive(intptr_t) { return gRecordedOutputColumns != 0; }
void consoleClearToLineEnd(intptr_t) {}
unsigned consoleOutputColumns(intptr_t) { return gRecordedOutputColumns; }
bool consoleErrorIsTerminal() { return false; }
unsigned consoleErrorColumns() { return 0; }
std::string consoleLastErrorText() { return "recorded failure"; }
void consoleWatchInterrupts(void (*)()) {}
void consoleEndInterrupted() { std::_Exit(130); }
