// The completion manifest of a run: manifest_EXT.txt beside the result
// files. The command removes it before the library starts and writes it
// only after the library has returned from a whole run, so a directory holds
// a valid manifest exactly when its files are those of one complete run: a
// run that failed or was killed leaves none, and results of an earlier run
// lying beside a failed run's log are not taken for its results.
//
// Format (LF line ends, one entry per line, keys first):
//   vardelmotrix manifest 1
//   version V                 the command's version
//   choice C                  the run's choice character
//   parameter_file SHA PATH   SHA-256 of the parameter file's bytes
//   KEY VALUE                 ext, output_directory, mmp_file,
//                             exclusion_file (texts without trailing blanks),
//                             l_id, min_cluster, output, max_sig_ev,
//                             n_snp_use (as the run resolved them)
//   file SIZE SHA NAME        one per result file, NAME relative to the
//                             manifest's directory (it may hold blanks)
//   end SHA                   SHA-256 of every byte above this line
// It is written under a temporary name in the same directory and renamed,
// so it is either absent or whole.
#pragma once

#include "parameter_peek.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdx::cli {

// The texts the last run left in the exported state: the names it wrote
// under.
parameter_texts texts_of_last_run();

// A whole file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::string &path);

// data_dir(1:l_dir) + "manifest_" + ext + ".txt".
std::string manifest_path(const parameter_texts &p);

// Removes the manifest of an earlier run with these texts, when there is
// one; false with `problem` when it exists and cannot be removed.
bool remove_manifest(const parameter_texts &p, std::string &problem);

// Writes the manifest of the run that has just returned, from the exported
// state: its parameters and every result file of the choice with its size
// and SHA-256. False with `problem` when a result file is missing or the
// manifest cannot be written.
bool write_run_manifest(char choice, const std::string &parameter_path, const std::string &parameter_bytes,
                        std::string &problem);

// The SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string &bytes);

struct file_digest {
    std::uint64_t size = 0;
    std::string sha;  // as sha256_hex gives it
};
// A file's size and the SHA-256 of its bytes, read a block at a time;
// nothing when it cannot be opened or read.
std::optional<file_digest> digest_file(const std::string &path);

// For `check`: one line on standard error when the output directory holds a
// run log of these texts but no valid manifest (its files are not known to
// be those of one complete run), and nothing otherwise. Returns whether it
// warned.
bool warn_unvouched_results(const parameter_texts &p);

struct manifest_check {
    bool valid = false;
    std::vector<std::string> problems;  // empty when valid
    std::vector<std::string> files;     // the names it lists
};
// Reads a manifest and compares every file it lists with the file beside
// it: present, of the listed size and SHA-256. A missing, truncated or
// edited manifest is not valid.
manifest_check check_manifest(const std::string &path);

}  // namespace vdx::cli
