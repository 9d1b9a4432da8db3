// The reader of the MMp file: the number of individuals and of SNPs, then
// one record per individual (identifier, sex, status, group and its row of
// the matrix), each record a read statement of its own.
//
// A file of the plain form (formats/parallel_mmp_read.h) is read a window at
// a time, by the worker threads when there are any: the sequential reader
// holds the whole file in memory beside the matrix (8.7 GB at 20,000
// individuals). Any other file, and a record the windows cannot take, is
// read by the sequential free-form reader, which reports a fault in its own
// terms.
#pragma once

#include "base/analysis_state.h"
#include "base/failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vdx {
class free_form_reader;
}

namespace vdx::input {

class plain_mmp_file;

class mmp_reader {
public:
    // Opens `file` (trailing blanks dropped); it must exist.
    mmp_reader(std::string_view file, routine_name routine);
    ~mmp_reader();
    mmp_reader(const mmp_reader &) = delete;
    mmp_reader &operator=(const mmp_reader &) = delete;

    // The two header statements, each read into its variable (a null value
    // leaves it as it was).
    void read_individual_count(std::int32_t &n_ind);
    void read_snp_count(std::int32_t &n_snp);
    // Ends the run when the file cannot hold the n records its header
    // announces (formats/mmp_file_check.h), before memory is allocated.
    void check_can_hold(std::size_t n) const;
    // The n records: identifiers cut to l_id into ind, record i into row i
    // of the n-by-n matrix mmp. Both are as newly allocated (blank
    // identifiers, zeros): a value a record leaves unset keeps its zero.
    void read_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id);

private:
    std::string file_;
    routine_name routine_;
    std::unique_ptr<plain_mmp_file> plain_;
    std::unique_ptr<free_form_reader> serial_;
};

}  // namespace vdx::input
