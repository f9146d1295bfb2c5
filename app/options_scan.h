// The command-line scan: switches into Options, every other argument as a path to verify, in order.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"

enum class ScanResult { Run, Help, Version, UsageError };

// Single-dash switches go by their second character (unknown letters are ignored); GNU long options are taken
// by their whole name, and "--" ends the switches. Stops at a help switch or --version, leaving the rest
// unexamined; a long option it does not know, or a thread count that is no whole number, is a usage error
// described in *error.
ScanResult scanArguments(int argc, char** argv, Options* options, std::vector<const char*>* paths,
                         std::string* error);
void printUsage();

// Whether an argument is a switch on this host, rather than a path.
bool isSwitchArgument(const char* arg);
// The process exit status for a run's status, as far as the host can carry it.
int hostExitStatus(int status);
