#pragma once

namespace qos {

// Gives the system back the memory that freed allocations left in the
// allocator's pools. A finished update check leaves megabytes there (the
// certificate store of its TLS connection) in a pool of its own thread that
// nothing else reuses for the rest of a week-long run.
void release_freed_memory();

}  // namespace qos
