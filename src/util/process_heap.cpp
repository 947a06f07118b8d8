#include "util/process_heap.h"

#include <malloc.h>

namespace quillora {

void keepFreedHeapResident() {
    // Blocks up to 64 MiB come from the heap rather than from a mapping of their own that is unmapped on
    // free, and the heap's top is trimmed only once 128 MiB lie unused there.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // Two heap arenas in place of one per thread (up to eight per core): the program runs a score of threads
    // (watches, the sound server's loop, Qt's pools, a worker per dictation), and each arena keeps its own
    // leftovers resident after use. Two keep a request's worker and the interface thread from taking turns.
    mallopt(M_ARENA_MAX, 2);
}

void releaseFreedHeap() { malloc_trim(0); }

} // namespace quillora
