// The tool's own reasons in words, shared by the per-OS files that word the system's.
#pragma once

#include "io/host_file.h"

// Null for a code that is not one of the tool's own.
const char* toolErrorText(HostError error);
