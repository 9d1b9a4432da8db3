// What the checks of the input files share: the library's fixed lengths, a
// read-only view of a file, the form of a text file (byte-order mark, line
// ends), and the examples a finding about many records names.
#pragma once

#include "common/library_fields.h"
#include "inputs/input_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli::check_detail {

// The library's fixed text lengths.
constexpr std::size_t id_length = identifier_chars;
constexpr std::size_t file_name_length = file_name_chars;
constexpr std::size_t data_dir_length = data_dir_chars;
constexpr std::int32_t most_groups = 77;
// How many examples a finding about many records names.
constexpr int shown_examples = 3;
// The symmetry check keeps the upper triangle as float32 up to this size.
constexpr std::uint64_t most_triangle_bytes = std::uint64_t{2} << 30;

inline std::string trimmed(std::string s) { return without_trailing_blanks(std::move(s)); }

inline std::string line_of(const std::string &file, std::int64_t line) { return file + " line " + std::to_string(line); }

inline std::string absolute(const std::string &path) { return absolute_path(path); }

inline std::string relative_hint() {
    return "paths in the parameter file are relative to the directory the run starts in (now " + absolute(".") + ")";
}

// A read-only view of a whole file; empty for an empty file.
class mapped_file {
public:
    explicit mapped_file(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = "not a regular file";
            return;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) return;
        void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            error_ = std::strerror(errno);
            size_ = 0;
            return;
        }
        ::madvise(p, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const char *>(p);
    }
    ~mapped_file() {
        if (data_ != nullptr) ::munmap(const_cast<char *>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

private:
    int fd_ = -1;
    const char *data_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

inline bool starts_with_bom(std::string_view s) { return s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF"; }

// The first carriage return not followed by a line feed, as a line number.
inline std::optional<std::int64_t> lone_carriage_return(std::string_view s) {
    for (std::size_t i = s.find('\r'); i != std::string_view::npos; i = s.find('\r', i + 1)) {
        if (i + 1 == s.size() || s[i + 1] != '\n')
            return 1 + static_cast<std::int64_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
    }
    return std::nullopt;
}

inline void check_text_form(std::string_view bytes, const std::string &file, severity level, check_report &report,
                     bool library_fails = false) {
    if (starts_with_bom(bytes))
        report.add(level, file,
                   "starts with a byte-order mark (EF BB BF), which the run reads as part of the first value: save "
                   "the file without it",
                   library_fails);
    if (const auto line = lone_carriage_return(bytes))
        report.add(level, line_of(file, *line),
                   "ends in a carriage return without a line feed (old Mac line ends): the run reads the lines as one; "
                   "convert the line ends to LF or CR LF",
                   library_fails);
}

inline std::string kept(std::string_view id, std::size_t length) { return kept_identifier(id, length); }

// Collects examples of one kind of problem found in many records.
class examples {
public:
    void add(std::string example) {
        if (static_cast<int>(shown_.size()) < shown_examples) shown_.push_back(std::move(example));
        ++count_;
    }
    std::int64_t count() const { return count_; }
    std::string list() const {
        std::string s;
        for (std::size_t i = 0; i < shown_.size(); ++i) s += (i == 0 ? "" : "; ") + shown_[i];
        if (count_ > static_cast<std::int64_t>(shown_.size())) s += "; ...";
        return s;
    }

private:
    std::vector<std::string> shown_;
    std::int64_t count_ = 0;
};

}  // namespace vdx::cli::check_detail
