// Command-line conventions of Windows.
#include "app/options_scan.h"

// A hyphen, a slash or a backslash.
bool isSwitchArgument(const char* arg) { return arg[0] == '-' || arg[0] == '/' || arg[0] == '\\'; }

// The exit code keeps all 32 bits.
int hostExitStatus(int status) { return status; }
