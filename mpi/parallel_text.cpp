#include "parallel_text.h"

#include "redistribute.h"

#include "base/worker_threads.h"
#include "formats/plain_form_text.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx::mpi {
namespace {

// Rows parsed before they go to their owners, per rank.
constexpr std::int64_t values_per_batch = std::int64_t{1} << 22;
// Bytes of the file scanned before their pages are given back: a rank's
// share of a large file is never resident at once. The rank's worker
// threads scan windows of their own, at least a few per thread.
constexpr std::int64_t scan_window = std::int64_t{1} << 26;
constexpr std::int64_t smallest_scan_window = std::int64_t{1} << 16;

namespace plain = vdx::input::plain_form;

const char *line_after(const char *p, const char *end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    return nl == nullptr ? end : nl + 1;
}

// The first line start at or after pos (offset itself is one).
std::int64_t line_start_from(const mapped_text &f, std::int64_t offset, std::int64_t pos) {
    if (pos <= offset) return offset;
    if (pos >= f.size()) return f.size();
    if (f.begin()[pos - 1] == '\n') return pos;
    return line_after(f.begin() + pos, f.end()) - f.begin();
}

// One record from p: its head and its n values, each value taken as the
// library's plain-form reading takes it (anything else is left to its
// reader).
bool parse_record(const char *p, const char *end, std::int64_t n, std::size_t id_chars, record_head &head,
                  double *row) {
    const std::string_view id = plain::next_token(p, end);
    if (id.empty()) return false;
    std::memset(head.id, ' ', sizeof head.id);
    std::memcpy(head.id, id.data(), std::min(id.size(), id_chars));
    std::int32_t *codes[] = {&head.sex, &head.dx, &head.group};
    for (std::int32_t *c : codes) {
        if (!plain::plain_integer(plain::next_token(p, end), *c)) return false;
    }
    for (std::int64_t j = 0; j < n; ++j) {
        if (!plain::next_real(p, end, row[j])) return false;
    }
    return true;
}

}  // namespace

mapped_text::mapped_text(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void *p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const char *>(p);
            size_ = static_cast<std::size_t>(st.st_size);
        }
    }
    ::close(fd);
}

void mapped_text::release(std::int64_t from, std::int64_t to) const {
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    from = std::max<std::int64_t>(0, from) / page * page;
    to = std::min(to, size());
    if (data_ == nullptr || to <= from) return;
    // Advice only: where it is not taken the pages stay, as without it.
    static_cast<void>(::madvise(const_cast<char *>(data_) + from, static_cast<std::size_t>(to - from), MADV_DONTNEED));
}

mapped_text::~mapped_text() {
    if (data_ != nullptr) ::munmap(const_cast<char *>(data_), size_);
}

text_header scan_header(const mapped_text &file) {
    text_header h;
    if (file.empty()) return h;
    const char *p = file.begin(), *end = file.end();
    // Each header value is a statement of its own: the rest of its line is
    // discarded.
    const std::string_view first = plain::next_token(p, end);
    if (!plain::plain_integer(first, h.n_ind)) return h;
    p = line_after(first.data() + first.size(), end);
    const std::string_view second = plain::next_token(p, end);
    if (!plain::plain_integer(second, h.n_snp)) return h;
    h.records_offset = line_after(second.data() + second.size(), end) - file.begin();
    h.taken = true;
    return h;
}

bool read_records_in_parallel(const process_grid &g, const std::string &path, std::int64_t offset, std::int64_t n,
                              std::size_t id_chars, local_matrix &w, std::vector<record_head> &heads) {
    const mapped_text file(path);
    int taken = file.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &taken, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (taken == 0) return false;

    // My share of the bytes, from a line start to the next share's.
    const std::int64_t total = file.size() - offset;
    const auto share_start = [&](int r) {
        return line_start_from(file, offset, offset + total / g.size * r + std::min<std::int64_t>(r, total % g.size));
    };
    const std::int64_t from = share_start(g.rank);
    const std::int64_t to = g.rank + 1 == g.size ? file.size() : share_start(g.rank + 1);

    // Values per line, and the forms this road does not take, window by
    // window on the worker threads; each window runs from a line start to
    // the next window's.
    const char *data = file.begin();
    const std::int64_t threads = worker_threads();
    const std::int64_t window =
        std::clamp((to - from + 4 * threads - 1) / (4 * threads), smallest_scan_window, scan_window);
    std::vector<std::int64_t> bounds{from};
    while (bounds.back() < to) bounds.push_back(std::min(to, line_start_from(file, from, bounds.back() + window)));
    struct scanned_window {
        std::vector<std::int64_t> line_offsets, line_values;
        bool taken = true;
    };
    std::vector<scanned_window> windows(bounds.size() - 1);
    parallel_for(static_cast<std::int64_t>(windows.size()), 1, [&](std::int64_t w0, std::int64_t w1) {
        for (std::int64_t k = w0; k < w1; ++k) {
            scanned_window &out = windows[static_cast<std::size_t>(k)];
            const std::int64_t end = bounds[static_cast<std::size_t>(k) + 1];
            for (std::int64_t p = bounds[static_cast<std::size_t>(k)]; p < end;) {
                const char *line = data + p;
                const char *next = line_after(line, data + end);
                std::int64_t values = 0;
                bool in_value = false;
                for (const char *c = line; c < next; ++c) {
                    if (plain::class_of(*c) == plain::not_plain ||
                        (*c == '\r' && (c + 1 == file.end() || c[1] != '\n'))) {
                        out.taken = false;
                    }
                    const bool blank = plain::class_of(*c) == plain::separator;
                    values += !blank && !in_value ? 1 : 0;
                    in_value = !blank;
                }
                out.line_offsets.push_back(p);
                out.line_values.push_back(values);
                p = next - data;
            }
            file.release(bounds[static_cast<std::size_t>(k)], end);
        }
    });
    std::vector<std::int64_t> line_offsets;
    std::vector<std::int64_t> line_values;
    for (const scanned_window &scan : windows) {
        if (!scan.taken) taken = 0;
        line_offsets.insert(line_offsets.end(), scan.line_offsets.begin(), scan.line_offsets.end());
        line_values.insert(line_values.end(), scan.line_values.begin(), scan.line_values.end());
    }
    windows.clear();

    // Which records start in my share: each rank takes over from the one
    // before it the values still owed to an open record and the records
    // complete so far.
    std::int64_t carried[2] = {0, 0};  // values still owed, records complete
    if (g.rank > 0) MPI_Recv(carried, 2, MPI_INT64_T, g.rank - 1, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::vector<std::int64_t> starts;  // offsets of my records
    const std::int64_t first_record = carried[1] + (carried[0] > 0 ? 1 : 0);
    for (std::size_t l = 0; l < line_offsets.size(); ++l) {
        std::int64_t values = line_values[l];
        if (values == 0) continue;
        if (carried[0] == 0) {
            if (carried[1] >= n) break;  // the records after the n-th are not read
            starts.push_back(line_offsets[l]);
            carried[0] = n + 4;
        }
        carried[0] -= std::min(values, carried[0]);
        if (carried[0] == 0) ++carried[1];
    }
    if (g.rank + 1 < g.size) MPI_Send(carried, 2, MPI_INT64_T, g.rank + 1, 0, MPI_COMM_WORLD);
    // The file holds all n records only when the last share completes them.
    std::int64_t complete = carried[1];
    MPI_Bcast(&complete, 1, MPI_INT64_T, g.size - 1, MPI_COMM_WORLD);
    if (complete < n) taken = 0;
    MPI_Allreduce(MPI_IN_PLACE, &taken, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (taken == 0) return false;

    // Parse in batches; every rank takes part in as many exchanges as the
    // rank with the most batches.
    const std::int64_t batch = std::max<std::int64_t>(1, values_per_batch / std::max<std::int64_t>(n, 1));
    std::int64_t exchanges = (static_cast<std::int64_t>(starts.size()) + batch - 1) / batch;
    MPI_Allreduce(MPI_IN_PLACE, &exchanges, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
    std::vector<record_head> mine(starts.size());
    std::vector<double> values;
    std::vector<std::int64_t> rows;
    std::int64_t parsed = from;
    for (std::int64_t x = 0; x < exchanges; ++x) {
        const std::size_t r0 = static_cast<std::size_t>(std::min<std::int64_t>(x * batch, static_cast<std::int64_t>(starts.size())));
        const std::size_t r1 = static_cast<std::size_t>(std::min<std::int64_t>((x + 1) * batch, static_cast<std::int64_t>(starts.size())));
        values.assign((r1 - r0) * static_cast<std::size_t>(n), 0.0);
        rows.clear();
        // Each record on one worker thread, into its own row of the batch.
        std::atomic<bool> faulty{false};
        parallel_for(static_cast<std::int64_t>(r1 - r0), 1, [&](std::int64_t k0, std::int64_t k1) {
            for (std::size_t r = r0 + static_cast<std::size_t>(k0); r < r0 + static_cast<std::size_t>(k1); ++r) {
                record_head &h = mine[r];
                h.index = first_record + static_cast<std::int64_t>(r);
                if (!parse_record(data + starts[r], file.end(), n, id_chars, h,
                                  values.data() + (r - r0) * static_cast<std::size_t>(n))) {
                    faulty = true;
                }
            }
        });
        if (faulty) taken = 0;
        for (std::size_t r = r0; r < r1; ++r) rows.push_back(mine[r].index);
        // The batch's records are parsed, up to the start of its last one.
        if (r1 > r0) {
            file.release(parsed, starts[r1 - 1]);
            parsed = starts[r1 - 1];
        }
        deliver_rows(g, rows, values.data(), w);
    }
    // My last record, wherever it ends.
    file.release(parsed, file.size());
    MPI_Allreduce(MPI_IN_PLACE, &taken, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (taken == 0) return false;

    // The heads, in file order, to rank 0.
    std::vector<int> counts(static_cast<std::size_t>(g.size)), displs(static_cast<std::size_t>(g.size));
    const int bytes = static_cast<int>(mine.size() * sizeof(record_head));
    MPI_Gather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    int total_bytes = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        displs[k] = total_bytes;
        total_bytes += counts[k];
    }
    if (g.rank == 0) heads.resize(static_cast<std::size_t>(total_bytes) / sizeof(record_head));
    MPI_Gatherv(mine.data(), bytes, MPI_BYTE, heads.data(), counts.data(), displs.data(), MPI_BYTE, 0, MPI_COMM_WORLD);
    return true;
}

}  // namespace vdx::mpi
