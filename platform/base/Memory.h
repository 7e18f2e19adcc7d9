#pragma once

namespace zem::memory {

// The worker holds a stage's large results (whole Optima statements, lists of objects) for that
// stage alone. With glibc's defaults what a stage frees stays behind: in the arena of the thread
// that allocated it, where the worker thread cannot reuse it, and, once a large block has been
// freed, in a heap that raises its own threshold for mapping large blocks apart. So the next
// stage's memory, and that of the embedded Firebird's own pools, came on top of it.
//
// One arena for every thread and large blocks always mapped apart (given back when freed).
// An administrator's MALLOC_ARENA_MAX or GLIBC_TUNABLES wins. Call before any thread starts.
void tuneAllocator();

// Gives the pages of freed memory back to the system; called between stages.
void releaseFreed();

} // namespace zem::memory
