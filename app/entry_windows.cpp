// The Windows entry point.
#include "app/tool_main.h"

int main(int argc, char** argv) { return toolMain(argc, argv); }
