#pragma once

namespace quillora {

// Keeps freed heap memory in the process instead of handing it back to the system after each request:
// every upload builds a body of up to a few megabytes, and returning those pages only to fault them in
// again on the next request costs more than the body itself. Also caps the number of heap arenas. Call once
// at start-up, before threads start.
void keepFreedHeapResident();

// Gives the freed pages of every heap arena back to the system. For the end of a burst of work (a finished
// dictation): the requests themselves keep their speed, and the idle program does not keep their peak.
void releaseFreedHeap();

} // namespace quillora
