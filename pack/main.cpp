// kolbrix-pack [--from DIR | --sheet FILE] [--fresh] <indexfile> <rawfile> <palfile>
#include "kolbrix_pack.h"

#if defined(_WIN32)
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // Line feeds only, the same console bytes as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return run_pack(argc, argv);
}
