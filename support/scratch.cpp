/*
 * Gives tests a private directory and whole-file byte I/O, and brings the library's shared state
 * to a known start. scratch_dir and in_directory tie a directory and the process's current
 * directory to the life of an object, so nested ones unwind in reverse order. reset_state has to
 * run before set_output_dir, since it sets l_dir back to 0.
 */
#include "scratch.h"

#include "base/analysis_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vdx::test {

scratch_dir::scratch_dir() {
    // mkdtemp writes the unique name over the X's in place, hence a mutable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vdx-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

in_directory::in_directory(const std::filesystem::path &dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

in_directory::~in_directory() { std::filesystem::current_path(previous_); }

std::string padded(std::string_view text, std::size_t length) {
    // Cuts as well as pads: length 4 turns "abcdef" into "abcd".
    std::string s(text.substr(0, std::min(text.size(), length)));
    s.resize(length, ' ');
    return s;
}

void reset_state() {
    deallocate_arrays_();
    blank_all_texts();
    state::l_dir = state::l_id = state::min_cluster = state::output = 0;
    state::max_sig_ev = state::n_snp_use = 0;
    state::n_ind = state::n_snp = 0;
    state::master_ev = state::n_cluster = 0;
    state::n_eff = 0.0;
}

void set_output_dir(std::string_view directory, std::string_view extension) {
    assign_text(state::data_dir, sizeof state::data_dir, directory);
    // Counts the closing separator: "out/" gives 4.
    state::l_dir = static_cast<std::int32_t>(directory.size());
    assign_text(state::ext, sizeof state::ext, extension);
}

}  // namespace vdx::test
