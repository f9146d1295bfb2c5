// Text from a disc or a command line, written so that it cannot steer a terminal or break a JSON string.
#pragma once

#include <string>

// A name from a disc (or a path from the command line) as every message shows it: control characters (below
// 0x20, 0x7F, the C1 controls U+0080 to U+009F, and bytes 0x80 to 0x9F outside well-formed UTF-8) written as
// \xHH for each of their bytes, so that a name cannot move the cursor, change colours, retitle the terminal or
// end a line.
std::string printableName(const char* name);

// Appends `text` as a JSON string: quotes, backslashes and control bytes escaped, and any byte that is not part
// of well-formed UTF-8 written as the character of that value, so that the output is always valid JSON.
void appendJsonString(std::string* out, const char* text);
