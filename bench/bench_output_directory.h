// A scratch output directory for a benchmark: the run's data_dir, l_dir and
// ext point at it and the run log is open while the object lives.
#pragma once

#include "run/analysis_state.h"
#include "run/text_output.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vdx::bench {

class output_directory {
public:
    output_directory() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vdx-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl + "/";
        assign_text(state::data_dir, sizeof state::data_dir, path_);
        state::l_dir = static_cast<std::int32_t>(path_.size());
        assign_text(state::ext, sizeof state::ext, "bench");
        open_run_log("bench");
    }
    ~output_directory() {
        close_run_log();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    output_directory(const output_directory &) = delete;
    output_directory &operator=(const output_directory &) = delete;

private:
    std::string path_;
};

}  // namespace vdx::bench
