// kolbrix <indexfile> <rawfile> <palfile>
#include "kolbrix.h"

int main(int argc, char **argv) { return run_extraction(argc, argv); }
