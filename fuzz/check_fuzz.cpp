// The input checks of `vardelmotrix check` on arbitrary bytes as the MMp
// file, with a fixed parameter file (identifiers of 4 characters, an
// exclusion file that holds the same bytes). Every input must end in a
// report, never in a crash, a hang or unbounded memory.
#include "inputs/input_check.h"
#include "scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 16384) return 0;
    const std::string mmp = vdx_fuzz::write_input("in.mmp", data, size);
    const std::string exclusion = vdx_fuzz::write_input("in.txt", data, size);
    static const std::string params = [&] {
        const std::string text = "fuzz0\n\"" + vdx_fuzz::scratch_directory() + "\"\n\"" + mmp + "\"\n\"" + exclusion +
                                 "\"\n4\n2\n1\n-1\n-1\n";
        return vdx_fuzz::write_input("params.txt", reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    }();
    const vdx::cli::check_report report = vdx::cli::check_inputs(params, 'M', vdx::cli::check_depth::full);
    if (report.cohort.in_analysis > report.cohort.n_ind) std::abort();
    return 0;
}
