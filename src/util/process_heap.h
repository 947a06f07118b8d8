#pragma once

#include <cstddef>

namespace quillora {

// Keeps freed heap memory in the process instead of handing it back to the system after each request:
// every upload builds a body of up to a few megabytes, and returning those pages only to fault them in
// again on the next request costs more than the body itself. Also caps the number of heap arenas. Call once
// at start-up, before threads start.
void keepFreedHeapResident();

// Gives the freed pages of every heap arena back to the system. For the end of a burst of work (a finished
// dictation): the requests themselves keep their speed, and the idle program does not keep their peak.
// Also takes the pages of every range given to `releaseReadOnlyPagesWithHeap` out of the process.
void releaseFreedHeap();

// Has `releaseFreedHeap` take the resident pages of [begin, begin + size) out of the process as well. Only
// for data of the program's own file that is never written (built-in tables read in place): the next read
// maps the same bytes again from the file cache, while an idle program does not keep what its last use
// touched. Whole pages inside the range only.
void releaseReadOnlyPagesWithHeap(const void* begin, std::size_t size);

// Takes the resident pages of every font file the process has mapped read-only out of it (the text engine maps
// each face's whole file and keeps it mapped while its fonts live, and the font lookup its caches), and those of the
// libraries only the text engine runs (shaper, rasterizer, font lookup). The next glyph drawn maps the same bytes
// again from the file cache. Only mappings that cannot be written and hold no page of their own (no page ever
// written, so never a library's relocated data) are touched; a writable or anonymous mapping never is. Call on the
// thread that opens and closes the fonts, when no text will be drawn for a while: a face closed on another thread in
// the meantime could free its range for other data.
void releaseTextEngineFilePages();

} // namespace quillora
