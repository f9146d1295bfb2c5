// The POSIX entry point: arguments arrive as the bytes the shell gave, UTF-8 by convention.
#include "app/tool_main.h"

int main(int argc, char** argv) { return toolMain(argc, argv); }
