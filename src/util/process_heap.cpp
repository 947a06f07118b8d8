#include "util/process_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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

namespace {

struct ReadOnlyRanges {
    std::mutex mutex;
    std::vector<std::pair<std::uintptr_t, std::size_t>> pages; // page-aligned start and length
};

ReadOnlyRanges& readOnlyRanges() {
    static ReadOnlyRanges ranges;
    return ranges;
}

} // namespace

void releaseFreedHeap() {
    malloc_trim(0);
    ReadOnlyRanges& ranges = readOnlyRanges();
    std::lock_guard lock(ranges.mutex);
    // A private mapping of a file that was never written: dropping its pages loses nothing, and a reader on
    // another thread at the same time just maps them again.
    for (const auto& [start, length] : ranges.pages)
        madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
}

void releaseReadOnlyPagesWithHeap(const void* begin, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
    if (end <= first)
        return;
    ReadOnlyRanges& ranges = readOnlyRanges();
    std::lock_guard lock(ranges.mutex);
    const std::pair<std::uintptr_t, std::size_t> range{first, end - first};
    for (const auto& known : ranges.pages)
        if (known == range)
            return;
    ranges.pages.push_back(range);
}

} // namespace quillora
