// kolbrix-rnc unpack [--offset N] <packed> <unpacked> | pack [--method 1|2] <plain> <packed> | list <file>
#include "kolbrix_rnc.h"

int main(int argc, char **argv) { return run_rnc(argc, argv); }
