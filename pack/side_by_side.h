// Jobs over numbered items run from a few threads at once, with the result
// that running them one after the other, in order, would give.
#ifndef KOLBRIX_PACK_SIDE_BY_SIDE_H
#define KOLBRIX_PACK_SIDE_BY_SIDE_H

#include <functional>

// Runs job(0) .. job(count - 1) from up to `threads` threads, the calling
// one among them; items are handed out in order, so that every item before
// one whose job returns false is run, and none is started after a failure
// is known. Returns the first item in order whose job failed, or count.
// Where a job runs out of memory (std::bad_alloc) and no earlier item
// failed, the threads are ended and that item and all after it are run
// again one after the other in the calling thread, where a std::bad_alloc
// goes on to the caller: a job may run twice and must only fill its own
// item. Threads that cannot be started leave their share to the others,
// down to the calling thread alone.
int run_side_by_side(int count, int threads, const std::function<bool(int)> &job);

// The threads for reading pictures: one a core that the process may run
// on, at most 4 (more gave no shorter run, only more CPU time).
int picture_threads();

#endif
