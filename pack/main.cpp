// kolbrix-pack [--from DIR | --sheet FILE] [--fresh] <indexfile> <rawfile> <palfile>
#include "kolbrix_pack.h"

int main(int argc, char **argv) { return run_pack(argc, argv); }
