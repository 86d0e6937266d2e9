/*
 * Passes the command line to baler::UnbaleMain and returns its result as the exit code.
 */
#include "unbale/unbale.h"

int main(int argc, char** argv) { return baler::UnbaleMain(argc, argv); }
