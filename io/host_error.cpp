// The tool's own reasons in words.
#include "io/host_error.h"

// Only the four tool codes get text here; any other value, errno and zero included, falls to the
// default and returns null.
const char* toolErrorText(HostError error) {
    switch (error) {
        case kHostErrorNotAFile:
            return "Not a regular file";
        case kHostErrorEmpty:
            return "File is empty";
        case kHostErrorTooLarge:
            return "File too large";
        case kHostErrorShortRead:
            return "File ended before its size";
        default:
            return nullptr;
    }
}
