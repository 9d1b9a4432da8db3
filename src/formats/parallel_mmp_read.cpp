#include "formats/parallel_mmp_read.h"

#include "base/huge_pages.h"
#include "base/worker_threads.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx::input {
namespace {

enum char_class : unsigned char { value_char, separator, not_plain };

constexpr std::array<unsigned char, 256> char_classes = [] {
    std::array<unsigned char, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        unsigned char k = value_char;
        if (b < 0x20 || b >= 0x7F) k = not_plain;
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') k = separator;
        if (b == '"' || b == '\'' || b == '*' || b == '/' || b == ',' || b == ';') k = not_plain;
        classes[static_cast<std::size_t>(b)] = k;
    }
    return classes;
}();

inline unsigned char class_of(char c) { return char_classes[static_cast<unsigned char>(c)]; }

// Exactly `bytes` at `offset`; false when the file is shorter or unreadable.
bool read_at(int fd, char *out, std::size_t bytes, std::uint64_t offset) {
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, out, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        bytes -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A buffer that grows to the largest size asked of it and is kept for the
// next window or batch: fresh memory for every one would have the threads
// fault in (and the kernel zero) every page of the file's text twice over,
// one thread at a time. Mapped from the system and unmapped when done
// rather than taken from the allocator, which would keep the freed windows
// of every thread resident beside the matrix for the rest of the run.
template <class T>
class reused_buffer {
public:
    reused_buffer() = default;
    reused_buffer(const reused_buffer &) = delete;
    reused_buffer &operator=(const reused_buffer &) = delete;
    reused_buffer(reused_buffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    reused_buffer &operator=(reused_buffer &&) = delete;
    ~reused_buffer() { release(); }

    // Room for `count` elements; nullptr when there is no memory for it.
    T *get(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
        const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
        if (bytes_ < bytes) {
            release();
            void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            data_ = static_cast<T *>(p);
            bytes_ = bytes;
        }
        return data_;
    }

private:
    void release() {
        if (data_ != nullptr) ::munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }

    T *data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Reads exactly `bytes` at `offset` into `buffer`, placed at the offset
// within a page that they have in the file; returns where they start, or
// nullptr when there is no memory or the file is shorter or unreadable. The
// kernel copies a page of the file to a destination a few bytes off its
// source's place in a page several times more slowly (with every core
// copying at once, the line starts took three times as long).
char *read_in_place(int fd, reused_buffer<char> &buffer, std::size_t bytes, std::uint64_t offset) {
    constexpr std::size_t page = 4096;
    const std::size_t shift = static_cast<std::size_t>(offset % page);
    if (bytes > std::numeric_limits<std::size_t>::max() - shift) return nullptr;
    char *const base = buffer.get(bytes + shift);
    if (base == nullptr || !read_at(fd, base + shift, bytes, offset)) return nullptr;
    return base + shift;
}

// Calls each(item, slot) for every item of [0, count) on the worker threads,
// the items taken in increasing order, one slot number of [0, slots) per
// thread at a time: what a slot holds is used by one thread at a time.
template <class Each>
void for_each_item(std::int64_t count, std::int64_t slots, Each each) {
    std::atomic<std::int64_t> next{0};
    parallel_for(slots, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t slot = begin; slot < end; ++slot) {
            for (std::int64_t item = next.fetch_add(1); item < count; item = next.fetch_add(1)) each(item, slot);
        }
    });
}

// The number of values that start in [p, stop) (stop > p), `previous` the
// byte before p, in text of the plain form, where every byte is a
// separator (tab, CR, LF, blank: at most a blank) or a value character
// (above a blank, below 0x7F). Eight bytes at a time: adding 0x5F to a byte
// below 0x7F sets its top bit exactly when the byte is above a blank, and
// carries into no other byte.
std::uint32_t value_starts(const char *p, const char *stop, char previous) {
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t tops = 0x8080808080808080U;
    std::uint64_t before = static_cast<unsigned char>(previous) > ' ' ? tops : 0;  // top bit of the last byte
    std::uint32_t tokens = 0;
    for (; stop - p >= 8; p += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, sizeof w);
        static_assert(std::endian::native == std::endian::little, "the byte before is the one below");
        const std::uint64_t values = (w + 0x5F * ones) & tops;
        const std::uint64_t after_values = (values << 8) | (before >> 56);
        tokens += static_cast<std::uint32_t>(std::popcount(values & ~after_values));
        before = values;
    }
    bool after_value = (before >> 63) != 0;
    for (; p < stop; ++p) {
        const bool value = static_cast<unsigned char>(*p) > ' ';
        tokens += static_cast<std::uint32_t>(value && !after_value);
        after_value = value;
    }
    return tokens;
}

// What one window of the scan found: the lines that start in it, and the
// values that start in it before its first line start (they belong to a
// line of an earlier window).
struct window_scan {
    std::vector<plain_mmp_file::line> lines;
    std::uint32_t leading_tokens = 0;
    bool plain = true;
};

// Whether [first, last) holds only bytes of the plain form, and a CR only
// before an LF (the LF may be at `limit`, one past the text, where nothing
// can follow).
bool plain_bytes(const char *first, const char *last, const char *limit) {
    unsigned char seen = 0;
    for (const char *p = first; p < last; ++p) seen |= class_of(*p);
    if (seen & not_plain) return false;
    for (const char *p = first;; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(last - p)));
        if (p == nullptr) return true;
        if (p + 1 >= limit || p[1] != '\n') return false;
    }
}

// The windows scanned at once keep to a few per thread; a line takes at
// least this many bytes on average in a file worth splitting by lines.
constexpr std::uint64_t fewest_bytes_per_line = 16;

// With count_values false, only the line starts are found (their counts
// left at 0) and the bytes are left unchecked: the records are then taken
// as one line each, and checked as they are parsed.
void scan_window(int fd, std::uint64_t size, std::uint64_t begin, std::uint64_t end, bool count_values,
                 reused_buffer<char> &text, window_scan &out) {
    // One byte before the window (does a line start at begin?) and one after
    // (does a CR at the end end a line?).
    const std::uint64_t from = begin > 0 ? begin - 1 : 0;
    const std::uint64_t to = std::min(end + 1, size);
    const std::size_t bytes = static_cast<std::size_t>(to - from);
    char *const buffer = read_in_place(fd, text, bytes, from);
    if (buffer == nullptr) {
        out.plain = false;
        return;
    }
    const char *const base = buffer;
    const char *const first = base + (begin - from);
    const char *const last = base + (end - from);
    // Every byte of the plain form, and every CR before an LF.
    if (count_values && !plain_bytes(first, last, base + bytes)) {
        out.plain = false;
        return;
    }
    // Line by line: a value starts where a value character follows a
    // separator (or the start of the file).
    const std::uint64_t most_lines = (end - begin) / fewest_bytes_per_line + 64;
    char previous = begin > 0 ? base[0] : '\n';
    const char *p = first;
    while (p < last) {
        const char *line_end = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(last - p)));
        const char *stop = line_end != nullptr ? line_end + 1 : last;
        const std::uint32_t tokens = count_values ? value_starts(p, stop, previous) : 0;
        previous = stop[-1];
        const bool starts_line = p == first ? (begin == 0 || base[0] == '\n') : true;
        if (starts_line) {
            if (out.lines.size() >= most_lines) {
                out.plain = false;
                return;
            }
            out.lines.push_back({begin + static_cast<std::uint64_t>(p - first), tokens});
        } else {
            out.leading_tokens += tokens;
        }
        p = stop;
    }
}

// The next value from p on within [p, end): its bounds, or an empty view
// at end when none is left.
inline std::string_view next_token(const char *&p, const char *end) {
    while (p < end && class_of(*p) == separator) ++p;
    const char *start = p;
    while (p < end && class_of(*p) != separator) ++p;
    return {start, static_cast<std::size_t>(p - start)};
}

inline bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -ddd with at most ten digits within the 4-byte range (-2147483648 is an
// overflow in free-form input, as every magnitude above 2147483647).
bool plain_integer(std::string_view token, std::int32_t &out) {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    if (!all_digits(digits) || digits.size() > 10) return false;
    std::int64_t v = 0;
    for (const char c : digits) v = v * 10 + (c - '0');
    if (v > 2147483647) return false;
    out = static_cast<std::int32_t>(negative ? -v : v);
    return true;
}

// A decimal -ddd.ddd[E[-+]ddd] that a correctly rounding conversion takes
// whole: digits, points, signs and E only, and no plus in front (which
// std::from_chars does not take). A value beyond the doubles is left to the
// sequential reader.
inline bool plain_real(std::string_view token, double &out) {
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    const auto r = std::from_chars(token.data(), token.data() + token.size(), out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == token.data() + token.size();
}

// The next value from p on within [p, end) as a plain_real, p left after it.
//
// fast_float converts a decimal of that form to the correctly rounded
// double, inline, several digits at a time, and finds where it ends: what
// it takes whole, up to a separator, and turns into a normal nonzero double
// is that value. Anything else (infinities, which fast_float gives for
// values beyond the doubles, zeros, values below the normal range, text it
// stops inside) std::from_chars decides, as plain_real, whose acceptance
// the sequential reader has been checked against.
inline bool next_real(const char *&p, const char *end, double &out) {
    while (p < end && class_of(*p) == separator) ++p;
    const auto fast = fast_float::from_chars(p, end, out);
    if (fast.ec == std::errc() && fast.ptr != p && (fast.ptr == end || class_of(*fast.ptr) == separator) &&
        std::isnormal(out)) {
        p = fast.ptr;
        return true;
    }
    return plain_real(next_token(p, end), out);
}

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

plain_mmp_file::~plain_mmp_file() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<plain_mmp_file> plain_mmp_file::scan(const std::string &name) {
    std::unique_ptr<plain_mmp_file> file(new (std::nothrow) plain_mmp_file());
    if (!file) return nullptr;
    file->name_ = name;
    // Only a plain file is split: a pipe or a device is read once, by the
    // sequential reader (opening a pipe here would take what its writer
    // sends). Non-blocking, so that nothing waits for a writer.
    struct stat before {};
    if (::stat(name.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return nullptr;
    file->fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd_ < 0) return nullptr;
    struct stat st {};
    if (::fstat(file->fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    file->size_ = static_cast<std::uint64_t>(st.st_size);

    // The line starts alone first: records that keep to a line each are
    // checked as they are parsed. The values are counted only for a file
    // whose header is not of that form, or whose records are not.
    if (file->find_lines(false) && file->find_header() && file->can_hold_records_of_one_line()) return file;
    if (file->find_lines(true) && file->find_header()) return file;
    return nullptr;
}

bool plain_mmp_file::can_hold_records_of_one_line() const {
    const auto n = static_cast<std::uint64_t>(std::max(n_ind_, 0));
    return n == 0 || size_ >= 2 * n * (n + 4) - 1;
}

bool plain_mmp_file::find_lines(bool count_values) {
    values_counted_ = count_values;
    lines_.clear();
    // Windows of 64 KiB to 32 MiB, several per thread; a round of windows at
    // a time, so that the windows in memory stay a few per thread. The line
    // starts alone are found in windows of 64 KiB, which stay in a core's
    // second-level cache from the copy to the search, all in one round (each
    // finds a few line starts): with all cores copying at once, windows of
    // 256 KiB took three times as long.
    const std::uint64_t threads = static_cast<std::uint64_t>(worker_threads());
    const std::uint64_t window =
        count_values
            ? std::clamp<std::uint64_t>(size_ / (8 * threads), std::uint64_t{64} << 10, std::uint64_t{32} << 20)
            : std::uint64_t{64} << 10;
    const std::uint64_t windows = (size_ + window - 1) / window;
    const std::uint64_t round = count_values ? 4 * threads : windows;
    try {
        std::vector<reused_buffer<char>> buffers(static_cast<std::size_t>(threads));
        for (std::uint64_t first = 0; first < windows; first += round) {
            const std::uint64_t count = std::min(round, windows - first);
            std::vector<window_scan> found(static_cast<std::size_t>(count));
            for_each_item(static_cast<std::int64_t>(count), static_cast<std::int64_t>(threads),
                          [&](std::int64_t w, std::int64_t slot) {
                              const std::uint64_t start = (first + static_cast<std::uint64_t>(w)) * window;
                              scan_window(fd_, size_, start, std::min(start + window, size_), count_values,
                                          buffers[static_cast<std::size_t>(slot)], found[static_cast<std::size_t>(w)]);
                          });
            for (window_scan &w : found) {
                if (!w.plain) return false;
                if (w.leading_tokens > 0) {
                    if (lines_.empty()) return false;
                    lines_.back().tokens += w.leading_tokens;
                }
                lines_.insert(lines_.end(), w.lines.begin(), w.lines.end());
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool plain_mmp_file::find_header() {
    // The two header statements: the first value of a line each, the rest of
    // the line discarded. Without the counts, they are the first two lines,
    // checked here whole.
    std::size_t l = 0;
    std::int32_t header[2] = {0, 0};
    for (std::int32_t &value : header) {
        while (values_counted_ && l < lines_.size() && lines_[l].tokens == 0) ++l;
        if (l == lines_.size()) return false;
        const std::uint64_t start = lines_[l].offset;
        const std::uint64_t stop = l + 1 < lines_.size() ? lines_[l + 1].offset : size_;
        char text[256];
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(stop - start, sizeof text));
        if (!read_at(fd_, text, bytes, start)) return false;
        if (!values_counted_ && (stop - start > sizeof text || !plain_bytes(text, text + bytes, text + bytes))) {
            return false;
        }
        const char *p = text;
        const std::string_view token = next_token(p, text + bytes);
        if (p == text + bytes && bytes == sizeof text) return false;  // the value may go on
        if (!plain_integer(token, value)) return false;
        ++l;
    }
    n_ind_ = header[0];
    n_snp_ = header[1];
    first_record_line_ = l;
    return true;
}

bool plain_mmp_file::lay_out_records(std::size_t n) {
    record_first_.assign(n, 0);
    record_end_.assign(n, 0);
    const std::uint64_t needed = 4 + static_cast<std::uint64_t>(n);
    std::size_t l = first_record_line_;
    for (std::size_t r = 0; r < n; ++r) {
        while (l < lines_.size() && lines_[l].tokens == 0) ++l;
        record_first_[r] = l;
        std::uint64_t taken = 0;
        while (taken < needed) {
            if (l == lines_.size()) return false;  // the file ends inside the record
            taken += lines_[l].tokens;
            ++l;
        }
        record_end_[r] = l;
    }
    return true;
}

bool plain_mmp_file::read_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id) {
    if (!values_counted_) {
        // Record r as line r after the header; a record that takes more or
        // less than its line has the values counted, and the records laid
        // out by them.
        try {
            record_first_.resize(n);
            record_end_.resize(n);
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (lines_.size() - first_record_line_ >= n) {
            for (std::size_t r = 0; r < n; ++r) {
                record_first_[r] = first_record_line_ + r;
                record_end_[r] = first_record_line_ + r + 1;
            }
            if (parse_records(ind, mmp, n, l_id)) return true;
        }
        const std::int32_t announced[2] = {n_ind_, n_snp_};
        if (!find_lines(true) || !find_header() || n_ind_ != announced[0] || n_snp_ != announced[1]) {
            return false;
        }
    }
    try {
        if (!lay_out_records(n)) return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return parse_records(ind, mmp, n, l_id);
}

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
                const std::string_view id = next_token(p, stop);
                const std::size_t kept = std::min(id.size(), l_id);
                std::memcpy(who.id, id.data(), kept);
                std::memset(who.id + kept, ' ', l_id - kept);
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
