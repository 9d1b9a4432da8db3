// The records of an MMp file of the plain form, parsed by the worker
// threads in batches of whole records.
#include "formats/parallel_mmp_read.h"

#include "formats/free_form_items.h"
#include "formats/plain_form_text.h"

#include "base/huge_pages.h"
#include "base/worker_threads.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace vdx::input {

using namespace plain_form;

namespace {

// Whether the line [p, stop) can hold a record by itself, its bytes not
// checked by the scan: its identifier of the plain form, and a CR only in
// its line end, which is then cut off. The values are checked as they are
// converted.
bool one_line_record(const char *p, const char *&stop) {
    if (stop > p && stop[-1] == '\n') {
        --stop;
        if (stop > p && stop[-1] == '\r') --stop;
    }
    if (std::memchr(p, '\r', static_cast<std::size_t>(stop - p)) != nullptr) return false;
    const char *q = p;
    const std::string_view id = next_token(q, stop);
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return class_of(c) == value_char; });
}

}  // namespace

bool plain_mmp_file::parse_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id) const {
    const auto line_end = [&](std::size_t l) { return l < lines_.size() ? lines_[l].offset : size_; };
    // Batches of whole records of 64 KiB to 2 MiB, many per thread (the
    // last batches handed out keep the threads that finish early waiting no
    // longer than one small batch), each read and parsed by one thread.
    const std::uint64_t batch_bytes = std::clamp<std::uint64_t>(
        size_ / (16 * static_cast<std::uint64_t>(worker_threads())), std::uint64_t{64} << 10, std::uint64_t{2} << 20);
    std::vector<std::size_t> batch_start;
    try {
        for (std::size_t r = 0; r < n;) {
            batch_start.push_back(r);
            const std::uint64_t from = lines_[record_first_[r]].offset;
            do ++r;
            while (r < n && line_end(record_end_[r]) - from < batch_bytes);
        }
        batch_start.push_back(n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // With worker threads, huge pages whatever the matrix's size, faulted in
    // before the records by the threads, each a range of its own: the
    // records store into every column from every thread, a few values per
    // page at a time, so every page would otherwise be faulted in (and
    // zeroed) by whichever thread comes first, the others queueing behind it.
    if (worker_threads() > 1) {
        ask_for_huge_pages(mmp, n * n * sizeof(double));
        fault_in_on_threads(mmp, n * n * sizeof(double));
    }
    constexpr std::size_t rows_at_once = 8;
    std::atomic<bool> plain{true};
    const std::int64_t batches = static_cast<std::int64_t>(batch_start.size()) - 1;
    const std::int64_t slots = std::min<std::int64_t>(worker_threads(), batches);
    std::vector<reused_buffer<char>> texts;
    std::vector<reused_buffer<double>> parsed;
    try {
        texts.resize(static_cast<std::size_t>(slots));
        parsed.resize(static_cast<std::size_t>(slots));
    } catch (const std::bad_alloc &) {
        return false;
    }
    for_each_item(batches, slots, [&](std::int64_t b, std::int64_t slot) {
        if (!plain.load(std::memory_order_relaxed)) return;
        const std::size_t r0 = batch_start[static_cast<std::size_t>(b)];
        const std::size_t r1 = batch_start[static_cast<std::size_t>(b) + 1];
        const std::uint64_t from = lines_[record_first_[r0]].offset;
        const std::size_t bytes = static_cast<std::size_t>(line_end(record_end_[r1 - 1]) - from);
        double *const values = parsed[static_cast<std::size_t>(slot)].get(rows_at_once * n);
        char *const text = values != nullptr ? read_in_place(fd_, texts[static_cast<std::size_t>(slot)], bytes, from)
                                             : nullptr;
        if (text == nullptr) {
            plain = false;
            return;
        }
        // Rows of a few records at a time, then stored column by column:
        // the records' values of one column lie side by side.
        for (std::size_t g = r0; g < r1; g += rows_at_once) {
            const std::size_t rows = std::min(rows_at_once, r1 - g);
            for (std::size_t k = 0; k < rows; ++k) {
                const std::size_t r = g + k;
                const char *p = text + (lines_[record_first_[r]].offset - from);
                const char *stop = text + (line_end(record_end_[r]) - from);
                if (!values_counted_ && !one_line_record(p, stop)) {
                    plain = false;
                    return;
                }
                individual &who = ind[r];
                lexis::free_form_item id;
                const std::string_view token = next_token(p, stop);
                id.begin = token.data();
                id.end = token.data() + token.size();
                lexis::store_text(id, who.id, l_id);
                bool ok = plain_integer(next_token(p, stop), who.sex) &&
                          plain_integer(next_token(p, stop), who.dx) &&
                          plain_integer(next_token(p, stop), who.group);
                double *row = values + k * n;
                for (std::size_t j = 0; ok && j < n; ++j) ok = next_real(p, stop, row[j]);
                // What follows the record's values on its line is discarded,
                // but must still be of the plain form.
                ok = ok && (values_counted_ || plain_bytes(p, stop, stop));
                if (!ok) {
                    plain = false;
                    return;
                }
            }
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t k = 0; k < rows; ++k) mmp[g + k + j * n] = values[k * n + j];
            }
        }
    });
    return plain.load();
}

}  // namespace vdx::input
