#include "formats/file_buffer.h"

#include "base/analysis_state.h"
#include "formats/decimal_parsing.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx {
namespace {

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

file_buffer::file_buffer(const std::string &name, routine_name routine) {
    if (name.size() > max_file_name_length || name.empty()) {
        fail(routine, name, "cannot open file for reading: No such file or directory");
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(routine, name, message("cannot open file for reading: ", std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(routine, name, message("cannot read file: ", std::strerror(err)));
    }
    regular_ = S_ISREG(st.st_mode);
    constexpr std::size_t padding = decimal::tail_padding;
    // Sized by fstat, then read to its true end (the file may still grow).
    std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
    data_ = allocate_buffer(capacity + padding);
    if (data_ == nullptr) {
        ::close(fd);
        fail_out_of_memory(routine, "file buffer", capacity, 1, 1);
    }
    // A full buffer is tested for more with a small read first, so that a
    // file of the size fstat gave is never copied into a larger buffer.
    char probe[4096];
    for (;;) {
        const bool full = size_ + 1 == capacity;
        const ssize_t got = full ? ::read(fd, probe, sizeof probe) : ::read(fd, data_ + size_, capacity - 1 - size_);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(routine, name, message("read failed: ", std::strerror(err)));
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (full) {
            char *bigger = static_cast<char *>(std::malloc(2 * capacity + n + padding));
            if (bigger == nullptr) {
                ::close(fd);
                fail_out_of_memory(routine, "file buffer", 2 * capacity + n, 1, 1);
            }
            std::memcpy(bigger, data_, size_);
            std::memcpy(bigger + size_, probe, n);
            std::free(data_);
            data_ = bigger;
            capacity = 2 * capacity + n;
        }
        size_ += n;
    }
    ::close(fd);
    std::memset(data_ + size_, 0, 1 + padding);
}

file_buffer::~file_buffer() { std::free(data_); }

bool file_buffer::contains_any_of(std::string_view chars) const {
    for (const char *p = begin(); p < end(); ++p) {
        if (chars.find(*p) != std::string_view::npos) return true;
    }
    return false;
}

void file_buffer::release_before(const char *reading_at) {
    constexpr std::size_t step = std::size_t{32} << 20;
    if (size_ < 2 * step) return;
    if (released_ == nullptr) released_ = data_;
    if (static_cast<std::size_t>(reading_at - released_) < step) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(released_) + page - 1) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(reading_at) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    released_ = reinterpret_cast<const char *>(to);
}

void file_buffer::close() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    released_ = nullptr;
}

bool file_exists(std::string_view name) {
    const std::string n(trim_trailing_blanks(name));
    if (n.empty() || n.size() > max_file_name_length) return false;
    struct stat st {};
    return ::stat(n.c_str(), &st) == 0;
}

}  // namespace vdx
