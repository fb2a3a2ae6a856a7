/*
 * Passes the command line on; a -1 from run reaches the shell as 255.
 */
#include "diagnostics_tool.h"

int main(int argc, char **argv) { return vrtdiagnostics::run(argc, const_cast<const char **>(argv)); }
