// The library's own worker threads, off unless the host asks for them.
//
// A host relies on every step running on its own thread, so the library
// starts no thread of its own by default. VDX_NUM_THREADS in the environment
// (a whole number from 1) sets how many threads share the work outside the
// eigen-solvers: 1, or unset, keeps everything on the caller's thread.
//
// Work split among the threads must give the same bytes for every thread
// count: every element is computed by the same operations in the same order
// whichever thread computes it. Allocate and check before, on the caller's
// thread: a body that fails (throws) on a worker thread stops the work, and
// the caller gets the failure of the lowest chunk that failed, as one thread
// working through the chunks in order would.
#pragma once

#include <cstdint>
#include <functional>

namespace vdx {

// The number of threads from VDX_NUM_THREADS (1 when unset or empty); a value
// that is not a whole number from 1 to 4096 ends the run (status 2).
std::int32_t worker_threads();

// Calls body(begin, end) for consecutive chunks of at most `grain` indices
// that together cover [0, count) exactly once, on up to worker_threads()
// threads, the calling thread among them; returns when all are done. Chunks
// are handed out in increasing order, so a body may rely on nothing but its
// own chunk.
void parallel_for(std::int64_t count, std::int64_t grain,
                  const std::function<void(std::int64_t begin, std::int64_t end)> &body);

// A grain of at least `fewest` indices and enough of them that a chunk is
// worth a thread: about 2^14 elementary operations at `cost` per index.
// Small problems so stay on the caller's thread.
inline std::int64_t grain_for(std::int64_t cost, std::int64_t fewest = 1) {
    constexpr std::int64_t worth_a_thread = std::int64_t{1} << 14;
    const std::int64_t g = cost > 0 ? worth_a_thread / cost : worth_a_thread;
    return g > fewest ? g : fewest;
}

}  // namespace vdx
