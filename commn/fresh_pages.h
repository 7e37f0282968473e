// Pages of a block about to be written, made at once: where the system
// offers it (Linux from 5.14), one call makes them all instead of one
// fault each as they are first written, which here costs about 3 us a
// page against 2 in the call. Elsewhere, or where the call fails, nothing
// happens: the pages come one fault at a time, as before.
#ifndef COMMN_FRESH_PAGES_H
#define COMMN_FRESH_PAGES_H

#include <cstddef>

// The whole pages inside [data, data + bytes), for a block of at least
// 16 KiB (below that, the call costs what it saves).
void make_pages(void *data, std::size_t bytes);

#endif
