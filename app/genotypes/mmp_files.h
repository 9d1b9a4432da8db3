// `vardelmotrix mmp`: the individual table and the text inputs it comes
// from (.fam, .bim, .grm.id, group files), and the MMp file writer.
//
// Every problem with the input is thrown as mmp_error with a message that
// names the file, the line and, where there is one, the individual; the
// command turns it into one line on standard error and a non-zero status.
#pragma once

#include "common/library_fields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

struct mmp_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library keeps identifiers of this many characters.
inline constexpr std::size_t max_identifier_length = identifier_chars;

struct mmp_individual {
    std::string id;  // as written to the MMp file (before quoting)
    std::int32_t sex = 0;
    std::int32_t dx = 0;
    std::int32_t group = 1;
    std::string fid, iid;  // as in the input
    std::string source;    // "FILE line N", for messages
};

// How an identifier is built from the family and individual identifiers.
enum class identifier_form {
    automatic,  // IID when the IIDs are unique in the input, FID_IID otherwise
    family_and_individual,
    individual_only,
};

// The fields of a line of the text inputs (.fam, .bim, .grm.id, group,
// phenotype and PLINK list files): runs of anything but blanks and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

// Reads PREFIX.fam: FID IID father mother sex phenotype per line (blank or
// tab separated; blank lines skipped). Sex 1 or 2 is kept, anything else is
// 0; phenotype "2" is a case (dx 2), "1" a control (dx 1), anything else 0.
// With `zero_one` the phenotype is read in 0/1 coding (see phenotype_status).
// Identifiers are set by assign_identifiers.
std::vector<mmp_individual> read_fam(const std::string &path, bool zero_one = false);

// The number of SNPs of a .bim file: its lines that are not blank.
std::size_t count_bim_snps(const std::string &path);

// Reads a .grm.id file: FID IID per line; sex and dx are unknown (0).
std::vector<mmp_individual> read_grm_ids(const std::string &path);

// Writes a .fam file of the individuals: FID IID 0 0 sex status, tab
// separated, LF; sex 1, 2 or 0, status 2 case, 1 control, -9 unknown (read
// back the same in the 1/2 coding, without --1). Under a temporary name,
// renamed when whole.
void write_fam_file(const std::string &path, const std::vector<mmp_individual> &individuals);

// Sets every `id` by `form` and returns the form used (never automatic).
// An identifier over 35 characters is refused, and so are identifiers that
// are not unique.
identifier_form assign_identifiers(std::vector<mmp_individual> &individuals, identifier_form form);

// Sets `group` from a file of "identifier group" lines. An identifier that
// names no individual, or is named twice, is refused, and so is a group
// outside 1..77 (the run's group table); individuals the file does not name
// keep group 1.
void apply_group_file(const std::string &path, std::vector<mmp_individual> &individuals);

// Phenotype codes, by the conventions of binary genotype filesets: 1
// control, 2 case, 0 and -9 missing; with `zero_one` (--1) 0 control, 1
// case, -9 missing. NA is missing in both. dx: 2 case, 1 control, 0 unknown.
std::optional<std::int32_t> phenotype_status(std::string_view value, bool zero_one);

// Sets dx from a file of "FID IID value" lines (a first line starting with
// FID or #FID is a header). Individuals the file does not name get status
// unknown (0); lines naming nobody are counted in the result; a value that
// is not a code of the coding in use, or an individual named twice, is
// refused.
std::size_t apply_phenotype_file(const std::string &path, std::vector<mmp_individual> &individuals, bool zero_one);

// Sets sex and dx from a .fam file matched by FID and IID; individuals it
// does not name keep theirs. Returns the lines that name nobody.
std::size_t apply_fam_file(const std::string &path, std::vector<mmp_individual> &individuals, bool zero_one);

// Writes the MMp file: n_ind, n_snp, then one CR LF line per individual:
// identifier, sex, dx, group and its row, row_value(i, j) for j = 0..n-1,
// each number in its shortest round-trip form, or to `digits` significant
// digits (formats/mmp_text.h). The file is written under a
// temporary name in the same directory and renamed only when complete, so
// that a failure never leaves a partial file under `path`. The rows are
// rendered on `threads` threads (this one among them); the bytes are the
// same for every count.
void write_mmp_file(const std::string &path, const std::vector<mmp_individual> &individuals,
                    std::int64_t n_snp, const std::function<double(std::size_t, std::size_t)> &row_value,
                    std::size_t threads, int digits = 0);

}  // namespace vdx::cli
