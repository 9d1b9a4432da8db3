/*
 * Prepares a large array for its first use: one function advises the kernel on page size, the
 * other touches the pages from several threads. Advice given first governs the faults the second
 * causes.
 */
#include "base/huge_pages.h"

#include "base/worker_threads.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vdx {

void ask_for_huge_pages(void *data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards: with 4096-byte pages, 10000 bytes at address 5000 give 8192 to 12288, one
    // whole page.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // Without a whole page inside, end can lie below begin and the unsigned length would wrap.
    if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

void fault_in_on_threads(void *data, std::size_t bytes) {
    constexpr std::size_t range = std::size_t{2} << 20;  // a huge page
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char *const bytes_of = static_cast<char *>(data);
    const auto ranges = static_cast<std::int64_t>((bytes + range - 1) / range);
    parallel_for(ranges, 1, [&](std::int64_t begin, std::int64_t end) {
        // The last range stops at the array's end: 5 MiB make three ranges, the last 1 MiB long.
        const std::size_t stop = std::min(static_cast<std::size_t>(end) * range, bytes);
        for (std::size_t b = static_cast<std::size_t>(begin) * range; b < stop; b += page) bytes_of[b] = 0;
    });
}

}  // namespace vdx
