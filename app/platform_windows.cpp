// Command-line conventions of Windows.
#include "app/options_scan.h"
#include "io/host_file.h"

// A hyphen always starts a switch, and so do a slash and a backslash unless the argument is a path. Two
// backslashes always start a path (\\nas\bluray\x.iso, \\?\Z:\x.iso); one slash or backslash starts a path
// when the argument names something that exists (\discs\x.iso, on the current drive), or holds what no switch
// does, a further separator or a dot: a missing \discs\x.iso must fail as a path, not pass as a switch.
bool isSwitchArgument(const char* arg) {
    if (arg[0] == '-') return true;
    if (arg[0] == '\\' && arg[1] == '\\') return false;
    if (arg[0] != '/' && arg[0] != '\\') return false;
    for (const char* p = arg + 1; *p; ++p) {
        if (*p == '/' || *p == '\\' || *p == '.') return false;
    }
    return !PathExists(arg);
}

// The exit code keeps all 32 bits.
int hostExitStatus(int status) { return status; }
