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
//                             exclusion_file (texts without trailing blanks);
//                             a run of a relationship matrix lists instead
//                             of mmp_file its inputs, grm_matrix, grm_ids,
//                             grm_counts (when the SNP count came from it),
//                             fam_file, phenotype_file, group_file (those
//                             given), each a path;
//                             l_id, min_cluster, output, max_sig_ev,
//                             n_snp_use (as the run resolved them)
//   file SIZE SHA NAME        one per result file, then one per table the
//                             command wrote, NAME relative to the
//                             manifest's directory (it may hold blanks)
//   end SHA                   SHA-256 of every byte above this line
// It is written under a temporary name in the same directory and renamed,
// so it is either absent or whole.
#pragma once

#include "inputs/parameter_peek.h"
#include "text/output_observer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace vdx::cli {

// The texts the last run left in the exported state: the names it wrote
// under.
parameter_texts texts_of_last_run();

// A whole file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::string &path);

// data_dir(1:l_dir) + "manifest_" + ext + ".txt".
std::string manifest_path(const parameter_texts &p);

// The SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string &bytes);

struct file_digest {
    std::uint64_t size = 0;
    std::string sha;  // as sha256_hex gives it
};
// A file's size and the SHA-256 of its bytes, read a block at a time;
// nothing when it cannot be opened or read.
std::optional<file_digest> digest_file(const std::string &path);

// The SHA-256 of the distance matrix taken as soon as the library has
// closed it, from the file itself (still in the page cache) on a thread of
// its own while the library writes its last files, and the start of its
// write-out to the disk beside it; the library's close leaves both to it.
// The digest counts only when it is certainly the file's: the file was
// opened once by the run (and so cut to nothing), every block was written
// with no failed write, the file was closed with as many bytes as were
// written, and the file at the path is still that file as it was then
// (device, inode, size, modification and change times). Otherwise the file
// is read as without the stream.
class streamed_file_digest final : public output_observer, public output_stream {
public:
    // `cue`, when given, is a file the library opens before the followed
    // one: the earlier run's file at `path` is cut to nothing from then on.
    explicit streamed_file_digest(std::string path, std::string cue = {});
    ~streamed_file_digest();
    streamed_file_digest(const streamed_file_digest &) = delete;
    streamed_file_digest &operator=(const streamed_file_digest &) = delete;

    // The file it follows.
    const std::string &path() const { return path_; }

    output_stream *opened(const std::string &path, int fd) noexcept override;
    void wrote(const char *data, std::size_t size) noexcept override;
    void abandoned() noexcept override;
    void closed() noexcept override;

    // Waits for the hashing; the file's size and SHA-256 when the stream
    // vouches for the file as it is now, nothing when it must be read.
    std::optional<file_digest> digest();

private:
    enum class phase : std::uint8_t { waiting, streaming, closed, abandoned };
    void stop();  // joins the threads; the descriptor closed

    std::string path_;
    std::string cue_;
    phase phase_ = phase::waiting;
    bool opened_again_ = false;
    int held_ = -1;  // the library's descriptor, duplicated
    int fd_ = -1;    // the file opened for reading
    std::uint64_t written_ = 0;
    struct stat at_close_ {};
    std::optional<file_digest> hashed_;
    std::jthread cutter_;  // cuts the earlier run's file
    std::jthread hasher_;
    std::jthread writer_back_;
};

// The digests of the result files of the run that has just returned, taken
// on two threads of their own while the command does its other work: one
// hashes the files, the other writes them through to the disk, which the
// manifest's own flush would otherwise wait for (on a journalling file
// system that flush also writes out the results' data). Joined when
// destroyed.
//
// Writing through a file commits the file system's journal, which waits
// for the data already on its way to the disk; meanwhile a new file or a
// rename (the command's tables) waits too. So when the distance matrix's
// write-out has started as it was closed, the files are written through
// when the digests are asked for, after the tables and checks (`later`),
// the data going out all the while.
enum class write_through_start { now, later };
class early_result_digests {
public:
    // `paths`: the result files the library reported closed. The file that
    // `streamed` follows is taken from it when it vouches for the file, and
    // read otherwise.
    explicit early_result_digests(std::vector<std::string> paths, streamed_file_digest *streamed = nullptr,
                                  write_through_start start = write_through_start::now);
    ~early_result_digests();
    early_result_digests(const early_result_digests &) = delete;
    early_result_digests &operator=(const early_result_digests &) = delete;

    // Waits for the hashes, and for the files to be written through: one
    // per result file in the manifest's order, nothing for a file that
    // could not be read.
    const std::vector<std::optional<file_digest>> &digests();

private:
    struct threads;
    std::unique_ptr<threads> threads_;
    std::vector<std::optional<file_digest>> digests_;
};

// Writes the manifest of the run that has just returned, from the exported
// state: its parameters and every file of `results` (the files the library
// reported closed, each within the output directory) with its size and
// SHA-256 (taken from `early` when given, made of the same paths), then the
// command's `tables` of the run the same way. False with `problem` when a
// file is missing or the manifest cannot be written.
// `significant` and `used` (the dimensions event's, when the library told
// it) are recorded as the lines "significant S" and "used U".
struct manifest_dimensions {
    std::int32_t significant = 0;  // eigenvectors the eigengap heuristic found significant
    std::int32_t used = 0;         // eigenvectors the run used
};
// `inputs` (key, path), when given, stand for the mmp_file line: the run's
// individuals and matrix came from them.
bool write_run_manifest(char choice, const std::string &parameter_path, const std::string &parameter_bytes,
                        const std::vector<std::string> &results, std::string &problem,
                        early_result_digests *early = nullptr,
                        const std::vector<std::string> &tables = {},
                        const std::optional<manifest_dimensions> &dimensions = std::nullopt,
                        const std::vector<std::pair<std::string, std::string>> &inputs = {});

// For `check`: one line on standard error when the output directory holds a
// run log of these texts but no valid manifest (its files are not known to
// be those of one complete run), and nothing otherwise. Returns whether it
// warned.
bool warn_unvouched_results(const parameter_texts &p);

struct manifest_check {
    bool valid = false;
    std::vector<std::string> problems;  // empty when valid
    std::vector<std::string> files;     // the names it lists
    std::optional<manifest_dimensions> dimensions;  // when it records them
};
// Reads a manifest and compares every file it lists with the file beside
// it: present, of the listed size and SHA-256. A missing, truncated or
// edited manifest is not valid.
manifest_check check_manifest(const std::string &path);

}  // namespace vdx::cli
