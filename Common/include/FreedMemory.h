#pragma once

namespace Common {

// Hands the memory that the allocator keeps free back to the system. glibc gives each thread that
// allocates its own arena and keeps freed memory there; a recall frees a whole fleet of devices and
// the next one, run by another request worker, builds the next fleet in another arena, so without
// this the resident size grows by about a fleet per worker. About 0.2 s of CPU time after a recall
// of 1000 amplifiers; a no-op where the allocator has no such call.
void returnFreedMemoryToSystem();

}  // namespace Common
