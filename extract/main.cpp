// kolbrix <indexfile> <rawfile> <palfile>
#include "kolbrix.h"

#if defined(_WIN32)
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // The console text is the same bytes on every system: line feeds, not
    // carriage return and line feed pairs.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return run_extraction(argc, argv);
}
