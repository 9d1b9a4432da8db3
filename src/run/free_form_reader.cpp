// Free-form reading. The whole file is held in memory and parsed from a
// pointer; a NUL sentinel after the last byte lets the digit loops run
// without bounds checks (a NUL is neither a digit nor a separator, so a
// token never runs past the end unnoticed).
//
// Reals take one of two roads with a single hand-off (fast_decimal
// returning nullptr):
//   fast_decimal   plain [sign]digits[.digits][e|E[sign]digits]: exact by
//                  Clinger's argument when the mantissa is at most 2^53 and
//                  the power of ten at most 10^22, both exact doubles, so
//                  one multiplication or division is correctly rounded;
//                  other plain decimals go straight to std::from_chars;
//   exact_real     every other accepted form (D exponents, sign-only
//                  exponents such as 1.5-3, long mantissas, huge exponents,
//                  Inf/NaN): validated here, rewritten into the shape
//                  std::from_chars takes, and converted by it, which rounds
//                  correctly.
#include "run/free_form_reader.h"

#include "run/analysis_state.h"
#include "run/failure.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx {
namespace {

constexpr std::size_t max_name_length = 259;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
// Ends an unquoted value: blank, tab, CR, LF, comma, semicolon, slash, or
// the end of the data (the NUL sentinel is checked against the end).
inline bool ends_value(char c) {
    return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t' || c == ';' || c == '/';
}

// Zero bytes after the sentinel, so that eight digits can be loaded at once
// anywhere up to the end of the data.
constexpr std::size_t tail_padding = 8;

// Eight ASCII digits at p (little-endian load), after fast_float's
// is_made_of_eight_digits_fast and parse_eight_digits_unrolled.
inline std::uint64_t load8(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline bool eight_digits(std::uint64_t v) {
    return (((v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
            0x3333333333333333ULL);
}
inline std::uint32_t eight_digit_value(std::uint64_t v) {
    constexpr std::uint64_t mask = 0x000000FF000000FFULL;
    constexpr std::uint64_t mul1 = 0x000F424000000064ULL;  // 100 + (1000000ULL << 32)
    constexpr std::uint64_t mul2 = 0x0000271000000001ULL;  // 1 + (10000ULL << 32)
    v -= 0x3030303030303030ULL;
    v = (v * 10) + (v >> 8);
    v = (((v & mask) * mul1) + (((v >> 16) & mask) * mul2)) >> 32;
    return static_cast<std::uint32_t>(v);
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal that Clinger's argument does not cover (more than 2^53
// in the mantissa, a large power of ten): std::from_chars converts exactly
// the same shape, apart from a leading plus. Values beyond the doubles go
// to the exact road, which decides between infinity and zero.
const char *plain_decimal(const char *token, const char *token_end, double &out) {
    const char *b = *token == '+' ? token + 1 : token;
    const auto r = std::from_chars(b, token_end, out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == token_end ? token_end : nullptr;
}

// The fast road. Returns the end of the token when it is a plain decimal
// [sign]digits[.digits][e|E[sign]digits], converted here when its value is
// exact by Clinger's argument and by plain_decimal otherwise; nullptr for
// any other shape (the caller then takes the exact road from the same
// start). The token must be followed by a separator or the end.
inline const char *fast_decimal(const char *p, const char *end, double &out) {
    const char *const token = p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;  // wraps when digits > 19; then unused
    int digits = 0;              // significant digits taken into the mantissa
    int scale = 0;               // power of ten of the mantissa's last digit
    const char *start = p;
    while (*p == '0') ++p;
    while (is_digit(*p)) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++digits;
        ++p;
    }
    bool any = p != start;
    if (*p == '.') {
        ++p;
        const char *frac = p;
        if (mantissa == 0) {
            while (*p == '0') ++p;
            scale -= static_cast<int>(p - frac);
        }
        const char *first = p;
        for (std::uint64_t v = load8(p); eight_digits(v) && p - first < 16; v = load8(p)) {
            mantissa = mantissa * 100000000 + eight_digit_value(v);
            p += 8;
        }
        while (is_digit(*p)) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        digits += static_cast<int>(p - first);
        scale -= static_cast<int>(p - first);
        any = any || p != frac;
    }
    if (!any) return nullptr;
    bool long_exponent = false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool eneg = false;
        if (*p == '-' || *p == '+') {
            eneg = *p == '-';
            ++p;
        }
        if (!is_digit(*p)) return nullptr;
        int e = 0;
        const char *first = p;
        for (; is_digit(*p); ++p) {
            if (p - first < 5) e = e * 10 + (*p - '0');
            else long_exponent = true;
        }
        scale += eneg ? -e : e;
    }
    if (p != end && !ends_value(*p)) return nullptr;
    if (long_exponent || digits > 19 || mantissa > (std::uint64_t{1} << 53)) return plain_decimal(token, p, out);
    double v = static_cast<double>(mantissa);
    if (mantissa != 0) {
        if (scale < -22 || scale > 22) return plain_decimal(token, p, out);
        v = scale < 0 ? v / exact_powers_of_ten[-scale] : v * exact_powers_of_ten[scale];
    }
    out = negative ? -v : v;
    return p;
}

bool equals_word(const char *b, const char *e, const char *word) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(e - b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Blanks, tabs, CRs and line ends, counting the line ends. The NUL
// sentinel stops it at the end of the data.
inline void skip_white_counting(const char *&p, long &line) {
    for (;;) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++line;
        } else {
            return;
        }
    }
}

// The exact road for the token [b, e): false when it is not a real number.
bool exact_real(const char *b, const char *e, double &out) {
    const char *p = b;
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (equals_word(p, e, "inf") || equals_word(p, e, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (equals_word(p, e, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        if (negative) out = -out;
        return true;
    }
    // Mantissa: digits with an optional point, at least one digit.
    std::string text;
    text.reserve(static_cast<std::size_t>(e - b) + 2);
    const char *m = p;
    long lead = 0;        // power of ten of the first significant digit, roughly
    bool seen_nonzero = false;
    bool after_point = false;
    bool any = false;
    for (; p < e; ++p) {
        if (is_digit(*p)) {
            any = true;
            if (*p != '0' && !seen_nonzero) seen_nonzero = true;
            if (!after_point && seen_nonzero) ++lead;
            if (after_point && !seen_nonzero) --lead;
        } else if (*p == '.' && !after_point) {
            after_point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    text.append(m, p);
    long exponent = 0;
    if (p < e) {
        // E, e, D or d then an optionally signed integer; or a sign alone.
        if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') ++p;
        else if (*p != '+' && *p != '-') return false;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        if (p == e) return false;
        const char *first = p;
        for (; p < e; ++p) {
            if (!is_digit(*p)) return false;
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        }
        text += 'e';
        if (eneg) text += '-';
        text.append(first, e);
        if (eneg) exponent = -exponent;
    }
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles: nearest is an infinity above, a zero below.
        v = seen_nonzero && lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

// The whole file is copied into this buffer. Large buffers are aligned to
// and advised for huge pages: faulting in a 100 MB buffer page by page
// costs more than reading the file into it. (Mapping the file instead
// would save the copy but turn a file truncated while it is read into a
// bus error in the host.)
char *allocate_buffer(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (bytes < 4 * huge_page) return static_cast<char *>(std::malloc(bytes));
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void *p = std::aligned_alloc(huge_page, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<char *>(p);
}

}  // namespace

// ------------------------------------------------------------------ impl

struct free_form_reader::impl {
    std::string name;
    std::string routine;
    char *data = nullptr;  // malloc'd: size + 1 bytes, the last one a NUL sentinel
    const char *released = nullptr;  // the pages before this one are handed back
    const char *p = nullptr;
    const char *end = nullptr;
    long line = 1;  // line of *p

    // Statement state.
    bool in_statement = false;
    bool terminated = false;  // a slash ended the statement
    bool after_value = false; // the last thing read was a value, its separator not yet taken
    int item = 0;             // items named so far
    long first_value_line = 0; // line of the statement's first value or null, 0 before it
    long repeat_left = 0;     // values still to give from a repeat count
    bool repeat_null = false;

    // A value's characters: [begin, end) of the buffer, inside the marks
    // when quoted, and the line it stands on.
    struct token {
        const char *begin = nullptr;
        const char *end = nullptr;
        bool quoted = false;
        long line = 0;
    };
    enum class got : std::uint8_t { value, null, ended, end_of_file };
    token tok;       // the value handed to the current item
    token repeated;  // the value a repeat count gives again

    ~impl() { std::free(data); }

    // The pages of a large file that the reading has passed are handed back
    // between statements, so that an MMp file does not stay resident beside
    // the matrix read from it. Nothing looks back past the start of the
    // current statement: errors name lines, and texts are copied out.
    void release_behind() {
        constexpr std::size_t step = std::size_t{32} << 20;
        if (static_cast<std::size_t>(end - data) < 2 * step) return;
        if (released == nullptr) released = data;
        if (static_cast<std::size_t>(p - released) < step) return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(released) + page - 1) / page * page;
        const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(p) / page * page;
        if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
        released = reinterpret_cast<const char *>(to);
    }

    [[noreturn]] void fail_at(long at_line, const char *format, int n) const {
        char msg[128];
        std::snprintf(msg, sizeof msg, format, n);
        fail(routine, name, msg, at_line);
    }

    void skip_white() { skip_white_counting(p, line); }

    // A quoted value from its opening mark at p; on return p is past the
    // closing mark. The raw range (marks excluded) goes to tok. A text
    // that is never closed runs to the end of the file; the message names
    // the line where it opened, which is where the user has to look.
    void scan_quoted() {
        const char mark = *p++;
        tok.begin = p;
        for (;;) {
            if (p >= end) fail(routine, name, "End of file", tok.line);
            if (*p == mark) {
                if (p + 1 < end && p[1] == mark) {
                    p += 2;
                    continue;
                }
                break;
            }
            if (*p == '\n') ++line;
            ++p;
        }
        tok.end = p++;
        tok.quoted = true;
    }

    void scan_unquoted() {
        tok.begin = p;
        while (p < end && !ends_value(*p)) ++p;
        tok.end = p;
        tok.quoted = false;
    }

    // The next value for item `item` (already counted).
    got next(bool end_of_file_allowed) {
        if (terminated) return got::ended;
        if (repeat_left > 0) {
            --repeat_left;
            if (repeat_null) return got::null;
            tok = repeated;
            return got::value;
        }
        skip_white();
        // The separator after a value: white space (line ends included) with
        // at most one comma or semicolon among it. It is taken only when the
        // next value is wanted, so that a statement's last value leaves the
        // reader on the line where that value ended.
        if (after_value && p < end && (*p == ',' || *p == ';')) {
            ++p;
            skip_white();
        }
        after_value = false;
        if (p >= end) {
            if (end_of_file_allowed) return got::end_of_file;
            // Named by the line of the statement's first value: the record
            // that the file ended in.
            fail(routine, name, "End of file", first_value_line > 0 ? first_value_line : line);
        }
        if (first_value_line == 0) first_value_line = line;
        const char c = *p;
        if (c == ',' || c == ';') {
            ++p;
            return got::null;
        }
        if (c == '/') {
            terminated = true;
            return got::ended;
        }
        tok.line = line;
        if (c == '\'' || c == '"') {
            scan_quoted();
            after_value = true;
            return got::value;
        }
        // A repeat count: digits then an asterisk.
        if (is_digit(c)) {
            const char *q = p;
            long r = 0;
            while (is_digit(*q)) {
                if (r <= 2147483647) r = r * 10 + (*q - '0');
                ++q;
            }
            if (*q == '*' && q < end) {
                if (r == 0 || r > 2147483647) fail_at(line, "Bad repeat count in item %d of list input", item);
                p = q + 1;
                repeat_left = r - 1;
                if (p >= end || ends_value(*p)) {
                    repeat_null = true;
                    after_value = true;  // the separator that ends "r*" is its own
                    return got::null;
                }
                repeat_null = false;
                if (*p == '\'' || *p == '"') scan_quoted();
                else scan_unquoted();
                repeated = tok;
                after_value = true;
                return got::value;
            }
        }
        scan_unquoted();
        after_value = true;
        return got::value;
    }

    void begin_item() {
        if (!in_statement) fail(routine, name, "read item outside a read statement");
        ++item;
    }

    void store_integer(std::int32_t &v) {
        const char *b = tok.begin;
        const char *e = tok.end;
        if (tok.quoted) fail_at(tok.line, "Bad integer for item %d in list input", item);
        bool negative = false;
        if (b < e && (*b == '-' || *b == '+')) {
            negative = *b == '-';
            ++b;
        }
        if (b == e) fail_at(tok.line, "Bad integer for item %d in list input", item);
        std::uint64_t m = 0;
        bool overflow = false;
        for (const char *q = b; q < e; ++q) {
            if (!is_digit(*q)) fail_at(tok.line, "Bad integer for item %d in list input", item);
            m = m * 10 + static_cast<unsigned>(*q - '0');
            if (m > 2147483647u) {
                overflow = true;
                m = 2147483648u;
            }
        }
        if (overflow) fail_at(tok.line, "Integer overflow while reading item %d", item);
        const auto s = static_cast<std::int32_t>(m);
        v = negative ? -s : s;
    }

    void store_real(double &v) {
        if (tok.quoted) fail_at(tok.line, "Bad real number in item %d of list input", item);
        if (fast_decimal(tok.begin, tok.end, v) == tok.end) return;
        if (!exact_real(tok.begin, tok.end, v)) {
            fail_at(tok.line, "Bad real number in item %d of list input", item);
        }
    }

    void store_text(char *dest, std::size_t length) const {
        std::size_t k = 0;
        if (!tok.quoted) {
            const std::size_t n = static_cast<std::size_t>(tok.end - tok.begin);
            k = n < length ? n : length;
            std::memcpy(dest, tok.begin, k);
        } else {
            const char mark = tok.begin[-1];
            for (const char *q = tok.begin; q < tok.end && k < length; ++q) {
                if (*q == '\n') continue;
                if (*q == '\r' && q + 1 < tok.end && q[1] == '\n') continue;
                if (*q == mark) ++q;  // a doubled mark stands for one
                dest[k++] = *q;
            }
        }
        if (k < length) std::memset(dest + k, ' ', length - k);
    }

    // Discards the rest of the current line, its line end included.
    void discard_line() {
        const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) {
            p = end;
        } else {
            p = static_cast<const char *>(nl) + 1;
            ++line;
        }
    }
};

// ---------------------------------------------------------------- reader

free_form_reader::free_form_reader(std::string_view name, std::string_view routine)
    : impl_(std::make_unique<impl>()) {
    impl &s = *impl_;
    s.name = std::string(trim_trailing_blanks(name));
    s.routine = std::string(routine);
    if (s.name.size() > max_name_length || s.name.empty()) {
        fail(s.routine, s.name, "cannot open file for reading: No such file or directory");
    }
    const int fd = ::open(s.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(s.routine, s.name, std::string("cannot open file for reading: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(s.routine, s.name, std::string("cannot read file: ") + std::strerror(err));
    }
    // Sized by fstat, then read to its true end (the file may still grow).
    std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::size_t size = 0;
    s.data = allocate_buffer(capacity + tail_padding);
    if (s.data == nullptr) {
        ::close(fd);
        fail_out_of_memory(s.routine, "file buffer", capacity, 1, 1);
    }
    // A full buffer is tested for more with a small read first, so that a
    // file of the size fstat gave is never copied into a larger buffer.
    char probe[4096];
    for (;;) {
        const bool full = size + 1 == capacity;
        const ssize_t got = full ? ::read(fd, probe, sizeof probe) : ::read(fd, s.data + size, capacity - 1 - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(s.routine, s.name, std::string("read failed: ") + std::strerror(err));
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (full) {
            char *bigger = static_cast<char *>(std::malloc(2 * capacity + n + tail_padding));
            if (bigger == nullptr) {
                ::close(fd);
                fail_out_of_memory(s.routine, "file buffer", 2 * capacity + n, 1, 1);
            }
            std::memcpy(bigger, s.data, size);
            std::memcpy(bigger + size, probe, n);
            std::free(s.data);
            s.data = bigger;
            capacity = 2 * capacity + n;
        }
        size += n;
    }
    ::close(fd);
    std::memset(s.data + size, 0, 1 + tail_padding);
    s.p = s.data;
    s.end = s.data + size;
}

free_form_reader::~free_form_reader() = default;

bool free_form_reader::file_exists(std::string_view name) {
    const std::string n(trim_trailing_blanks(name));
    if (n.empty() || n.size() > max_name_length) return false;
    struct stat st {};
    return ::stat(n.c_str(), &st) == 0;
}

free_form_reader::statement free_form_reader::next_statement() {
    impl &s = *impl_;
    if (s.data == nullptr) fail(s.routine, s.name, "read from a closed file");
    if (s.in_statement) statement(*this).end();
    s.release_behind();
    s.in_statement = true;
    s.terminated = false;
    s.after_value = false;
    s.first_value_line = 0;
    s.item = 0;
    s.repeat_left = 0;
    return statement(*this);
}

void free_form_reader::close() {
    std::free(impl_->data);
    impl_->data = nullptr;
    impl_->released = nullptr;
    impl_->p = impl_->end = nullptr;
    impl_->in_statement = false;
}

const std::string &free_form_reader::name() const { return impl_->name; }

// ------------------------------------------------------------- statement

free_form_reader::statement &free_form_reader::statement::integer(std::int32_t &v) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) s.store_integer(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::real(double &v) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) s.store_real(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::text(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) s.store_text(dest, length);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::reals(double *dest, std::size_t count,
                                                                 std::ptrdiff_t stride) {
    impl &s = *reader_.impl_;
    if (!s.in_statement) fail(s.routine, s.name, "read item outside a read statement");
    const char *p = s.p;
    const char *const end = s.end;
    for (std::size_t k = 0; k < count; ++k, dest += stride) {
        // The common shape: white space with at most one comma, a plain
        // decimal.
        if (s.repeat_left == 0 && !s.terminated) {
            skip_white_counting(p, s.line);
            if (s.after_value && (*p == ',' || *p == ';') && p < end) {
                ++p;
                s.after_value = false;
                skip_white_counting(p, s.line);
            }
            double v;
            const char *q = p < end ? fast_decimal(p, end, v) : nullptr;
            if (q != nullptr) {
                ++s.item;
                if (s.first_value_line == 0) s.first_value_line = s.line;
                *dest = v;
                p = q;
                s.after_value = true;
                continue;
            }
        }
        s.p = p;
        real(*dest);
        p = s.p;
    }
    s.p = p;
    return *this;
}

void free_form_reader::statement::end() {
    impl &s = *reader_.impl_;
    if (!s.in_statement) return;
    s.in_statement = false;
    s.repeat_left = 0;
    if (s.p != nullptr) s.discard_line();
}

bool free_form_reader::statement::text_or_end_of_file(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    s.begin_item();
    switch (s.next(s.item == 1)) {
    case impl::got::end_of_file:
        s.in_statement = false;
        return false;
    case impl::got::value:
        s.store_text(dest, length);
        return true;
    default:
        return true;
    }
}

}  // namespace vdx
