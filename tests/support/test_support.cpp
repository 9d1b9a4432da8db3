#include "test_support.h"

#include "run/analysis_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace vdx::test {

scratch_dir::scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vdx-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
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

std::vector<std::string> read_crlf_lines(const std::string &path) {
    const std::string all = read_file(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t lf = all.find('\n', start);
        if (lf == std::string::npos) {
            ADD_FAILURE() << path << ": last line has no CR LF";
            lines.push_back(all.substr(start));
            break;
        }
        if (lf == start || all[lf - 1] != '\r') {
            ADD_FAILURE() << path << ": line " << lines.size() + 1 << " ends in a bare LF";
            lines.push_back(all.substr(start, lf - start));
        } else {
            lines.push_back(all.substr(start, lf - 1 - start));
        }
        start = lf + 1;
    }
    return lines;
}

std::string padded(std::string_view text, std::size_t length) {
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
    state::l_dir = static_cast<std::int32_t>(directory.size());
    assign_text(state::ext, sizeof state::ext, extension);
}

std::string data_path(std::string_view name) {
    return std::string(VDX_TEST_DATA_DIR) + "/" + std::string(name);
}

}  // namespace vdx::test
