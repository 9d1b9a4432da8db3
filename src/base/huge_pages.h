// Large arrays backed by huge pages, where the system gives them on request.
#pragma once

#include <cstddef>

namespace vdx {

// Asks for [data, data + bytes) to be backed by huge pages (the whole pages
// inside it). A freshly allocated n x n array is faulted in page by page by
// the step that first writes it, and LAPACK then streams through it: in small
// pages both cost thousands of faults and address-translation misses. Huge
// pages hold neither more memory nor other values, only fewer, larger pages.
void ask_for_huge_pages(void *data, std::size_t bytes);

// Faults in the pages of [data, data + bytes), a freshly allocated (zero)
// array, on the worker threads, each thread a range of its own, by writing
// a zero into every page: the kernel then zeroes the pages side by side
// rather than one at a time for whichever thread first writes each.
void fault_in_on_threads(void *data, std::size_t bytes);

}  // namespace vdx
