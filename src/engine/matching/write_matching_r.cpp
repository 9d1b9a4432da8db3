// The three-line R script that hands the distance matrix file to the
// external full-matching script and writes the matches it defines. The script
// names its files without a directory: it runs in the output directory.
#include "text/result_text.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <string>

void vdx::steps::write_matching_r() {
    using namespace vdx;
    constexpr routine_name routine = "write_matching_r";
    // Outside a run the log is closed; the blank line is then dropped.
    if (run_log_is_open()) log_blank();

    const std::string ext = r_extension();
    output_file file(output_file_name("full_matching_", ".R"), routine);
    // Identifiers stay as written: no syntactic-name rewriting of the
    // column names, and an identifier NA is a name, not a missing value.
    write_line(file, {A}, routine,
               "data=read.table(\"distance_" + ext + ".matrix\",check.names=FALSE,na.strings=character(0))");
    write_line(file, {A}, routine, "source(\"full_matched_set.R\")");
    write_line(file, {A}, routine,
               "write.table(matches,file=\"fullmatch_" + ext + ".txt\",col.names=FALSE,quote=FALSE,sep=\" \")");
    file.close();
}

extern "C" void write_matching_r_(void) {
    vdx::at_boundary([&] { vdx::steps::write_matching_r(); });
}
