// Standard tables beside the library's result files, for the programs that
// take a study on (PLINK's --covar, --keep and --remove, regenie, SAIGE, R):
// tab-separated LF text with one header line, built from the fixed-width CR LF
// files of a finished run. The library's own files are only read.
//
//   pca_EXT.eigenvec      FID IID PC1 .. PCk (the non-trivial eigenvectors)
//   pca_EXT.eigenval      PC EIGENVALUE
//   cluster_table_EXT.tsv ID FID IID STATUS CLUSTER SIZE KIND OUTLIER (choice C)
//   keep_EXT.txt          FID IID: the individuals of the analysis not removed
//   remove_EXT.txt        FID IID REASON: excluded (exclusion file), small_cluster,
//                         outlier or no_partner (choice C), and the individuals of
//                         the fileset that `vardelmotrix mmp` left out of the MMp
//                         file with its reason (no_genotype, low_call_rate)
//
// The outlier rule is the one of examples/R/case_control_distance.R with its
// default of 3: a distance to the other status more than 3 scaled median
// absolute deviations above the median, on a logarithmic scale.
//
// FID and IID come from the identifier map that `vardelmotrix mmp` writes
// beside the MMp file (MMP.idmap); without it both are the identifier. The
// individuals it left out are in MMP.leftout beside it.
#pragma once

#include "inputs/parameter_peek.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vdx::cli {

struct table_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One line of the significant-eigenvector file.
struct eigenvector_row {
    std::string id;
    std::int32_t dx = 0;
    std::vector<std::string> loadings;  // the library's renderings, trivial one first
};
// The significant-eigenvector file, line by line (the one reader of it for
// the tables and the exclusion round); `l_id` as the run's files use it.
// A file that cannot be read is a table_error.
std::vector<eigenvector_row> read_eigenvector_file(const std::string &path, std::size_t l_id);

// The identifier map's file name for an MMp file.
std::string identifier_map_path(const std::string &mmp_file);

// Writes the identifier map: ID FID IID per line, tab-separated, LF, one
// header line. Identifiers are as written to the MMp file.
void write_identifier_map(const std::string &path,
                          const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> &rows);

// Reads an identifier map; identifiers are cut to l_id characters as the
// library cuts them. An absent file gives an empty map.
std::map<std::string, std::pair<std::string, std::string>> read_identifier_map(const std::string &path,
                                                                                std::int32_t l_id);

// The list of the individuals of the input that `vardelmotrix mmp` left
// out of the MMp file: ID FID IID REASON per line, tab-separated, LF, one
// header line; ID as it would have been written to the MMp file.
std::string left_out_path(const std::string &mmp_file);

struct left_out_individual {
    std::string id, fid, iid, reason;
};

void write_left_out_list(const std::string &path, const std::vector<left_out_individual> &rows);

// Reads a left-out list; an absent file gives an empty list.
std::vector<left_out_individual> read_left_out_list(const std::string &path);

struct run_description {
    parameter_texts texts;
    std::int32_t l_id = 0;
    std::int32_t min_cluster = 0;
    bool clusters = true;  // choice C
    // The path whose identifier map and left-out list the tables read
    // (PATH.idmap, PATH.leftout); empty: the MMp file of the run.
    std::string beside;
};

// The outlier rule on distances to the other status (9.99990E+04 and above:
// no partner). Returns, per distance, whether it is an outlier; `no_partner`
// gets the distances with no partner.
std::vector<bool> distance_outliers(const std::vector<double> &distance, std::vector<bool> &no_partner,
                                    double mads = 3.0);

// Writes the tables of a finished run; returns the files written. Throws
// table_error naming the file when one cannot be read or written.
std::vector<std::string> write_standard_tables(const run_description &run);

}  // namespace vdx::cli
