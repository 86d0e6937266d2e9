/*
 * Passes the arguments to BalerMain, whose result becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return baler::BalerMain(argc, argv); }
