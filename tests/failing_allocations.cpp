// Memory that runs out where a test says: every allocation of at least
// failing_allocations_from bytes fails (0: none). A file of its own, so that
// the calls to operator new and delete elsewhere see no malloc and free.
#include <cstddef>
#include <cstdlib>
#include <new>

std::size_t failing_allocations_from = 0;

void *operator new(std::size_t size)
{
    if (failing_allocations_from != 0 && size >= failing_allocations_from)
        throw std::bad_alloc();
    if (void *p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
