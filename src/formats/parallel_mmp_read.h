// The MMp file read by the worker threads, for files of the plain form:
// blank-separated identifiers, integers and decimals, records that start on
// a new line. The file is read through windows, so its text is never held
// whole beside the matrix.
//
// The plain form leaves out every character through which free-form input
// does something else than take the next value: quotation marks, slashes,
// asterisks (repeat counts), commas and semicolons (null values), control
// characters other than tab and line ends, a CR that does not end a line,
// and bytes outside ASCII. Its tokens are identifiers, integers within the
// 4-byte range (judged by the free-form reader's own lexing), and decimals -d.dE-dd whose exponent
// and digit count keep them far from overflow and underflow, which every
// correctly rounding conversion turns into the same double as the
// sequential reader does.
//
// The threads first find the line starts alone and take each record as one
// line, checking its bytes as they parse it; only when a record does not
// keep to its line do they count the values on every line and lay out the
// records by them.
//
// Anything else, and every error, is left to the sequential reader, so that
// it reads such files and reports their faults in its own exact terms.
#pragma once

#include "base/analysis_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdx::input {

class plain_mmp_file {
public:
    // Scans the file by the worker threads; nullptr when it is not of the
    // plain form throughout (or cannot be read: the sequential reader says
    // why).
    static std::unique_ptr<plain_mmp_file> scan(const std::string &name);
    ~plain_mmp_file();

    std::int32_t n_ind() const { return n_ind_; }
    std::int32_t n_snp() const { return n_snp_; }
    std::uint64_t size() const { return size_; }

    // Reads the first n records into ind (identifier cut to l_id, the rest
    // as it was; sex, status, group) and into row i of the n-by-n matrix
    // mmp. False when a record is not of the plain form or the file changed
    // since the scan; what was stored is then to be read again, from the
    // table and matrix as they were allocated.
    bool read_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id);

    // A line of the file: where it starts, and how many values start on it
    // (0 while the values are not counted).
    struct line {
        std::uint64_t offset;
        std::uint32_t tokens;
    };

private:
    plain_mmp_file() = default;
    // The lines of the file, with the values that start on each when
    // count_values; false when it is not of the plain form.
    bool find_lines(bool count_values);
    // The header from the lines found, and the line of the first record.
    bool find_header();
    // Whether the file is large enough for the records the header announces
    // in the ordinary form. A smaller one needs short forms to hold them, and
    // is read only once its every byte has been checked (the size check
    // before allocation takes a file read by the threads to hold none).
    bool can_hold_records_of_one_line() const;
    bool lay_out_records(std::size_t n);
    // Parses the records laid out in record_first_ and record_end_.
    bool parse_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id) const;

    std::string name_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int32_t n_ind_ = 0;
    std::int32_t n_snp_ = 0;
    std::size_t first_record_line_ = 0;
    std::vector<line> lines_;
    // Whether lines_ holds the values of each line and the scan checked
    // every byte; otherwise records keep to a line each, checked as parsed.
    bool values_counted_ = false;
    // Line of each record's start, and one past its last line.
    std::vector<std::size_t> record_first_, record_end_;
};

}  // namespace vdx::input
