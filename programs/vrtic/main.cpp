/*
 * Passes the process's arguments to vrtic::main and returns its status.
 */
#include "app.h"

int main(int argc, char **argv) { return vrtic::main(argc, argv); }
