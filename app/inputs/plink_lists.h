// PLINK's individual lists (--keep and --remove files: FID IID per line)
// taken where the command takes an exclusion list. The library reads only
// its own exclusion format (one MMp identifier per line), so a PLINK list
// is translated into it through the identifier map `vardelmotrix mmp`
// writes beside the MMp file; the individuals mmp left out of the MMp file
// are told apart from those that are nowhere.
#pragma once

#include "inputs/input_check.h"
#include "run/standard_tables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdx::cli {

struct listed_pair {
    std::string fid, iid;
    std::int64_t line = 0;
};

// Reads a PLINK individual list: blank- or tab-separated, the first two
// values of a line its FID and IID, further values ignored, blank lines and
// a first line starting with FID or #FID skipped. A line of one value is
// refused (table_error naming it).
std::vector<listed_pair> read_plink_list(const std::string &path);

enum class plink_list_kind { keep, remove };

// The individuals of an MMp file, by the identifier map beside it, and those
// mmp left out of it.
struct mmp_individuals {
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> in_file;  // ID, FID IID
    std::vector<left_out_individual> left_out;
};

// The map and the left-out list beside `mmp_file`; nothing when there is no
// identifier map.
std::optional<mmp_individuals> read_mmp_individuals(const std::string &mmp_file);

struct translated_list {
    std::vector<std::string> identifiers;  // MMp identifiers to exclude, whole, in identifier order
    std::size_t entries = 0;               // lines of the list
    std::size_t in_file = 0;               // entries naming an individual of the MMp file
    std::size_t left_out = 0;              // entries naming an individual mmp left out
    std::size_t nobody = 0;                // entries naming no individual of the input
    std::string first_nobody;              // "FID IID" of the first of them
};

// The exclusion list of a PLINK list: for --remove the individuals it
// names, for --keep those of the MMp file it does not name.
translated_list translate_plink_list(const std::vector<listed_pair> &list, plink_list_kind kind,
                                     const mmp_individuals &individuals);

// Whether the exclusion list at `path` is a PLINK list in the place of the
// library's: none of its first values names an individual of the MMp file,
// and some of its lines name one by FID and IID. Then the run would exclude
// nobody by it. Nothing when it cannot tell (no identifier map, no such
// file, or a line it cannot read as FID IID).
bool is_plink_list_for(const std::string &path, const mmp_individuals &individuals, std::size_t id_chars);

// For the checks before a run: an error when the run's exclusion list is a
// PLINK list of the MMp file's individuals, with the command that writes
// the library's list from it.
void check_plink_exclusion_list(const run_parameters &p, const std::string &params_path, check_report &report);

}  // namespace vdx::cli
