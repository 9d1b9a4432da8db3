// The MMp file read in parallel: every rank scans a share of its bytes and
// parses the records that start there.
//
// This road takes the plain form only, as the library's own parallel read
// does and with its tokens, integers and decimals (formats/plain_form_text.h):
// values separated by blanks, tabs and line ends (LF or CR LF), printable
// ASCII, no repeat counts, slashes, commas, semicolons or quotation marks
// anywhere in the file. Under those rules a record is the n + 4 values from
// the start of a line on, the rest of the line of its last value discarded,
// which is what the library's free-form reading does. Anything else (another form, a malformed value, a file that
// ends early) is reported as not taken, and the caller reads the file with
// the library's reader, which gives the library's results or its message.
#pragma once

#include "grid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vdx::mpi {

// What a record holds besides its row: the fields of the individual table.
struct record_head {
    std::int64_t index = 0;
    char id[35];
    std::int32_t sex = 0, dx = 0, group = 0;
};

class mapped_text {
public:
    // Maps the file read-only; empty() when it cannot be opened or mapped.
    explicit mapped_text(const std::string &path);
    ~mapped_text();
    mapped_text(const mapped_text &) = delete;
    mapped_text &operator=(const mapped_text &) = delete;

    bool empty() const { return data_ == nullptr; }
    const char *begin() const { return data_; }
    const char *end() const { return data_ + size_; }
    std::int64_t size() const { return static_cast<std::int64_t>(size_); }
    // Gives back the pages of bytes [from, to) that this process has read
    // (they count as its resident memory until then); a later read of them
    // maps them again.
    void release(std::int64_t from, std::int64_t to) const;

private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

// The two header values (individuals, SNPs) and the offset of the line
// after them, when the header is in the ordinary form.
struct text_header {
    bool taken = false;
    std::int32_t n_ind = 0, n_snp = 0;
    std::int64_t records_offset = 0;
};
text_header scan_header(const mapped_text &file);

// Collective. Parses the n records from `offset` on into w (n x n) and, on
// rank 0, their heads (all n, in file order). Returns false on every rank
// when any rank met what this road does not take; w is then partly filled.
bool read_records_in_parallel(const process_grid &g, const std::string &path, std::int64_t offset, std::int64_t n,
                              std::size_t id_chars, local_matrix &w, std::vector<record_head> &heads);

}  // namespace vdx::mpi
