/*
 * Passes the arguments to vrticg::main and returns its exit status.
 */
#include "vrticg.h"

int main(int argc, char **argv) { return vrticg::main(argc, argv); }
