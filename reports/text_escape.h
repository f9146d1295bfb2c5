// Text from a disc or a command line, written so that it cannot steer a terminal or break a JSON string.
#pragma once

#include <string>

// A name from a disc as every message shows it: control bytes (below 0x20, and 0x7F) written as \xHH, so that
// a name cannot move the cursor, change colours or end a line.
std::string printableName(const char* name);

// Appends `text` as a JSON string: quotes, backslashes and control bytes escaped, and any byte that is not part
// of well-formed UTF-8 written as the character of that value, so that the output is always valid JSON.
void appendJsonString(std::string* out, const char* text);
