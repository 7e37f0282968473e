// kolbrix-rnc unpack [--offset N] <packed> <unpacked> | pack [--method 1|2] <plain> <packed> | list <file>
#include "kolbrix_rnc.h"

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
    return run_rnc(argc, argv);
}
