// An input file held whole in memory: read once, followed by a NUL sentinel
// and zero padding (decimal::tail_padding) so that the parsers run without
// bounds checks, and handed back to the system page by page as reading
// passes it.
#pragma once

#include "base/failure.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vdx {

class file_buffer {
public:
    // Reads `name` (trailing blanks already dropped) to its true end; a file
    // that cannot be opened or read ends the run naming `routine`.
    file_buffer(const std::string &name, routine_name routine);
    ~file_buffer();
    file_buffer(const file_buffer &) = delete;
    file_buffer &operator=(const file_buffer &) = delete;

    const char *begin() const { return data_; }
    const char *end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool is_open() const { return data_ != nullptr; }
    // Whether the file was a plain file when it was opened (not a pipe or a
    // device), so that its size says what it holds.
    bool is_regular_file() const { return regular_; }
    // Whether any of `chars` occurs anywhere in the data.
    bool contains_any_of(std::string_view chars) const;

    // Hands back the pages of a large file before `reading_at`, which no
    // reader looks behind (errors name lines, and texts are copied out), so
    // that an MMp file does not stay resident beside the matrix read from it.
    void release_before(const char *reading_at);
    // Frees the data; the buffer is then closed.
    void close();

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    bool regular_ = false;
    const char *released_ = nullptr;  // the pages before this one are handed back
};

// Whether a file exists at `name` (trailing blanks dropped).
bool file_exists(std::string_view name);

}  // namespace vdx
