// The three-line R script that hands the minimum-distance file to the
// external script deciding whom to exclude, and writes those identifiers,
// then the extension, as an exclusion list. The script names its files
// without a directory: it runs in the output directory.
#include "text/result_text.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <string>

void vdx::steps::write_minimum_distance_r() {
    using namespace vdx;
    constexpr routine_name routine = "write_minimum_distance_r";
    // Outside a run the log is closed; the blank line is then dropped.
    if (run_log_is_open()) log_blank();

    const std::string ext = r_extension();
    output_file file(output_file_name("case_control_distance_", ".R"), routine);
    // The identifier column is text as written: no number or NA conversion.
    write_line(file, {A}, routine,
               "data=read.table(\"minimum_distance_" + ext +
                   ".txt\",header=FALSE,colClasses=c(V1=\"character\"),na.strings=character(0))");
    write_line(file, {A}, routine, "source(\"case_control_distance.R\")");
    write_line(file, {A}, routine,
               "write.table(c(exclude,\"" + ext + "\"),file=\"exclude_dist_" + ext +
                   ".txt\",row.names=FALSE,col.names=FALSE,quote=FALSE)");
    file.close();
}

extern "C" void write_minimum_distance_r_(void) {
    vdx::at_boundary([&] { vdx::steps::write_minimum_distance_r(); });
}
