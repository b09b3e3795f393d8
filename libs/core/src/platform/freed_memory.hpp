#pragma once
// Hands the memory that the C library keeps after it was freed back to the system.
//
// Every thread that allocates gets an arena of glibc's malloc (up to eight a core), and an arena
// keeps what is freed in it for reuse. A session's threads (GStreamer's streaming threads, the
// encoder's and decoder's, libnice's) free tens of MiB of pictures and buffers when it ends,
// spread over arenas that the next session's threads may never pick again: without this, each
// session leaves its share resident, and a host that runs session after session keeps growing.

namespace orvanel_core::platform {

// Returns the free pages of every arena to the system. Takes a few milliseconds at most; call
// it when a large amount of memory has just been freed (a session's end), not on a hot path.
void return_freed_memory();

}  // namespace orvanel_core::platform
