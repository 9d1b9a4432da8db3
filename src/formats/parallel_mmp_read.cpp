#include "formats/parallel_mmp_read.h"

#include "formats/plain_form_text.h"

#include "base/worker_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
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

using namespace plain_form;

namespace {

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

}  // namespace vdx::input
