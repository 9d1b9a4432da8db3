/*
 * Advises the kernel to use huge pages for the whole pages inside a buffer: with 4096-byte pages,
 * 10000 bytes at 5000 give 8192 to 12288.
 */
#include "run/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vdx {

void ask_for_huge_pages(void *data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vdx
