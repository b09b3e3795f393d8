#pragma once
// Memory that a session frees goes back to the system, so the fiftieth session costs what the
// first did.
//
// glibc's malloc serves a large block (a picture, an encoder's or decoder's buffers) from its
// own mapping, returned to the system on free, until the first such block is freed: from then on
// it raises that threshold to the freed block's size and serves the next ones from its arenas.
// Every thread that allocates gets an arena (up to eight a core), and an arena keeps what is
// freed in it for reuse: a session's threads (GStreamer's streaming threads, the encoder's and
// decoder's, libnice's) leave tens of MiB of free pieces resident in arenas that the next
// session's threads may never pick again, and a host that runs session after session grows.

namespace orvanel_core::platform {

// Keeps large blocks (256 KiB and more) in mappings of their own for good. Called once, at the
// engine's start.
void map_large_blocks();

// Returns the free pages of every arena to the system. Takes a few milliseconds at most; call
// it when a large amount of memory has just been freed (a session's end), not on a hot path.
void return_freed_memory();

}  // namespace orvanel_core::platform
