/*
 * Hands the command line to runClient, whose result becomes the exit status.
 */
#include "GuiClient.h"

int main(int argc, char **argv) { return vrtg::runClient(argc, argv); }
