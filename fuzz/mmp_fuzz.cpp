// The MMp reader (the step of read_mmp_matrix_) on arbitrary bytes as the MMp
// file, with identifiers of 4 characters and both limits based on the data.
// The run log is opened on /dev/null. Inputs are bounded so that an announced
// cohort stays small (the reader refuses a file too short for its records).
// A run_error is an ordinary outcome on bad input, not a finding.
#include "base/analysis_state.h"
#include "base/failure.h"
#include "engine/steps.h"
#include "text/text_output.h"
#include "scratch_file.h"
#include "vardelmotrix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace vdx;
    if (size > 16384) return 0;
    const std::string path = vdx_fuzz::write_input("in.mmp", data, size);
    const std::string &dir = vdx_fuzz::scratch_directory();
    static const bool ready = [&] {
        // The MMp path has room for 50 characters: a longer one would be cut
        // and every input would only meet a missing file.
        if (path.size() > sizeof state::mmp_file) std::abort();
        std::error_code ec;
        std::filesystem::create_symlink("/dev/null", dir + "VDX_log_fuzz0.txt", ec);
        return true;
    }();
    (void)ready;

    assign_text(state::ext, sizeof state::ext, "fuzz0");
    assign_text(state::data_dir, sizeof state::data_dir, dir);
    state::l_dir = static_cast<std::int32_t>(dir.size());
    assign_text(state::mmp_file, sizeof state::mmp_file, path);
    state::l_id = 4;
    state::max_sig_ev = -1;
    state::n_snp_use = -1;

    try {
        open_run_log("fuzz_mmp");
        steps::read_mmp_matrix();
    } catch (const run_error &) {
    }
    close_run_log();
    steps::deallocate_arrays();
    return 0;
}
