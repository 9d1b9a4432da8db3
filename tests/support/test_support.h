// Helpers shared by the test programs: scratch directories, whole-file
// reads and writes, and fixed-length texts as the exported routines take them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::test {

// A fresh directory under the system's temporary directory, removed with the
// object. path() ends without a separator; dir() ends with '/'.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string dir() const { return path_.string() + "/"; }
    std::string file(std::string_view name) const { return dir() + std::string(name); }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view bytes);
// Lines of a CR LF file, without their CR LF; fails the test on a bare LF.
std::vector<std::string> read_crlf_lines(const std::string &path);

// `text` blank-padded to `length` characters (no terminator semantics).
std::string padded(std::string_view text, std::size_t length);

// Frees every array, zeroes every number and blanks every text of the shared
// state, as when the library has just been loaded.
void reset_state();

// Points the run's output at `directory` (which ends in a separator) with
// extension `extension`: data_dir, l_dir and ext as a parameter file sets them.
void set_output_dir(std::string_view directory, std::string_view extension);

// Where the committed fixtures live.
std::string data_path(std::string_view name);

}  // namespace vdx::test
