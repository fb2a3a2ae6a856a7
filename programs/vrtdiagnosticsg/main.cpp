/*
 * Runs the shared GUI frame; its result is the exit status.
 */
#include "DiagnosticsProgram.h"

int main(int argc, char **argv) { return vrt::programs::runGuiProgram(argc, argv, vrtdiagnosticsg::program()); }
