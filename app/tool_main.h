// The tool behind the host's entry point, which hands it the arguments as UTF-8.
#pragma once

// Returns the process exit status.
int toolMain(int argc, char** argv);
