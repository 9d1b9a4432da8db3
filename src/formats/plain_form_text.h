// What the threads that read an MMp file of the plain form share: the
// classes of its bytes, the buffers its windows and batches are read into,
// the hand-out of work items to the threads, and its tokens.
#pragma once

#include "base/worker_threads.h"
#include "formats/free_form_lexis.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

namespace vdx::input::plain_form {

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
inline bool read_at(int fd, char *out, std::size_t bytes, std::uint64_t offset) {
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
inline char *read_in_place(int fd, reused_buffer<char> &buffer, std::size_t bytes, std::uint64_t offset) {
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

// Whether [first, last) holds only bytes of the plain form, and a CR only
// before an LF (the LF may be at `limit`, one past the text, where nothing
// can follow).
inline bool plain_bytes(const char *first, const char *last, const char *limit) {
    unsigned char seen = 0;
    for (const char *p = first; p < last; ++p) seen |= class_of(*p);
    if (seen & not_plain) return false;
    for (const char *p = first;; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(last - p)));
        if (p == nullptr) return true;
        if (p + 1 >= limit || p[1] != '\n') return false;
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

// An integer token as the free-form reader takes it (its own lexing); one it
// refuses is left to that reader, which reports it.
inline bool plain_integer(std::string_view token, std::int32_t &out) {
    return lexis::parse_integer(token.data(), token.data() + token.size(), out) == lexis::integer_token::ok;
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

}  // namespace vdx::input::plain_form
