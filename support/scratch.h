// Support shared by the tests and the benchmarks: scratch directories,
// whole-file reads and writes, fixed-length texts as the exported routines
// take them, and the shared state reset or pointed at an output directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// Runs with the current directory of the process moved to `dir`.
class in_directory {
public:
    explicit in_directory(const std::filesystem::path &dir);
    ~in_directory();
    in_directory(const in_directory &) = delete;
    in_directory &operator=(const in_directory &) = delete;

private:
    std::filesystem::path previous_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view bytes);

// `text` blank-padded to `length` characters (no terminator semantics).
std::string padded(std::string_view text, std::size_t length);

// Frees every array, zeroes every number and blanks every text of the shared
// state, as when the library has just been loaded.
void reset_state();

// Points the run's output at `directory` (which ends in a separator) with
// extension `extension`: data_dir, l_dir and ext as a parameter file sets them.
void set_output_dir(std::string_view directory, std::string_view extension);

}  // namespace vdx::test
