// A scratch output directory for a benchmark: the run's data_dir, l_dir and
// ext point at it and the run log is open while the object lives.
#pragma once

#include "text/text_output.h"
#include "scratch.h"

namespace vdx::bench {

class output_directory {
public:
    output_directory() {
        test::set_output_dir(dir_.dir(), "bench");
        open_run_log("bench");
    }
    ~output_directory() { close_run_log(); }
    output_directory(const output_directory &) = delete;
    output_directory &operator=(const output_directory &) = delete;

private:
    test::scratch_dir dir_;
};

}  // namespace vdx::bench
