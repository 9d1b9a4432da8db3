// The parameter file: nine values, one read per value, then the run log is
// opened and the parameters echoed as its first lines.
#include "base/analysis_state.h"
#include "formats/free_form_reader.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "base/run_events.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr vdx::routine_name routine = "read_input_data";
constexpr std::string_view banner_rule = "===================================================";
constexpr std::string_view banner_name = "====           VARDELMOTRIX                    ====";
static_assert(banner_rule.size() == 51 && banner_name.size() == 51);

// The directory part of data_dir ends at the first separator followed by a
// blank; a separator in the last character has no blank after it.
std::int32_t directory_length(const char (&data_dir)[150]) {
    for (std::size_t i = 0; i + 1 < sizeof data_dir; ++i) {
        if ((data_dir[i] == '/' || data_dir[i] == '\\') && data_dir[i + 1] == ' ') {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

// A maximum number of dimensions counts the trivial eigenvector: below 2 it
// leaves none that carries ancestry, and every distance would be 0 (or the
// eigenvector step would fail on a count of 0). -1 is no bound. Refused here,
// before the run log or any result file exists.
void refuse_bound_without_eigenvectors(long line, std::string_view param_file) {
    using namespace vdx;
    const std::int32_t bound = state::max_sig_ev;
    if (bound == -1 || bound >= 2) return;
    fail(routine, trim_trailing_blanks(param_file),
         message("the maximum number of significant dimensions is ", bound,
                 ", which leaves no eigenvector besides the trivial one: give 2 or more (the trivial eigenvector "
                 "included), or -1 for no bound"),
         line);
}

void read_parameters(std::string_view param_file) {
    using namespace vdx;
    free_form_reader in(param_file, routine);
    in.next_statement().text(state::ext, sizeof state::ext).end();
    in.next_statement().text(state::data_dir, sizeof state::data_dir).end();
    in.next_statement().text(state::mmp_file, sizeof state::mmp_file).end();
    in.next_statement().text(state::exclusion_file, sizeof state::exclusion_file).end();
    in.next_statement().integer(state::l_id).end();
    in.next_statement().integer(state::min_cluster).end();
    in.next_statement().integer(state::output).end();
    in.next_statement().integer(state::max_sig_ev).end();
    refuse_bound_without_eigenvectors(in.statement_line(), param_file);
    in.next_statement().integer(state::n_snp_use).end();
    in.close();
}

}  // namespace

void vdx::steps::read_input_data(const char *param_file) {
    using namespace vdx;
    read_parameters(view(param_file, 100));
    state::l_dir = directory_length(state::data_dir);
    open_run_log(routine);

    log_text(routine, banner_rule);
    log_text(routine, banner_name);
    log_text(routine, banner_rule);
    log_blank();
    log_blank();
    log_line(routine, {A, A}, "extension used on filenames :: ", view(state::ext, sizeof state::ext));
    log_blank();
    log_blank();
    log_text(routine, "input parameters");
    log_text(routine, "name and location of the MMprime matrix :: ");
    log_line(routine, {X(10), A}, view(state::mmp_file, sizeof state::mmp_file));
    log_text(routine, "name and location of the exclusion file :: ");
    log_line(routine, {X(10), A}, view(state::exclusion_file, sizeof state::exclusion_file));
    log_line(routine, {A, I(3), A, I(10)}, "length of the identification field (max=",
             static_cast<std::int32_t>(id_length), ")           :: ", state::l_id);
    const std::int32_t l_id_given = state::l_id;
    if (state::l_id > static_cast<std::int32_t>(id_length)) {
        // Identifiers are 35-character fields; every later step reads,
        // compares and writes at most that many characters.
        log_line(routine, {A, I(3), A}, "identification field longer than the maximum: the first",
                 static_cast<std::int32_t>(id_length), " characters are used");
        state::l_id = static_cast<std::int32_t>(id_length);
    }
    log_blank();
    log_line(routine, {A, I(10)}, "minimum cluster size                                   :: ", state::min_cluster);
    log_blank();
    if (state::max_sig_ev == -1) {
        log_text(routine, "Maximum number of significant dimension is based on the data and unlimited");
    } else {
        log_line(routine, {A, I(10)}, "Maximum number of significant dimensions to consider  :: ", state::max_sig_ev);
    }
    log_blank();
    if (state::n_snp_use == -1) {
        log_text(routine, "SNP number used for calculations is based on the data");
    } else {
        log_line(routine, {A, I(10)}, "SNP number used for calculations                     :: ", state::n_snp_use);
    }
    log_blank();
    events::tell([&](run_observer &o) {
        parameters_event e;
        e.ext = trim_trailing_blanks(view(state::ext, sizeof state::ext));
        e.output_directory = view(state::data_dir, static_cast<std::size_t>(state::l_dir));
        e.mmp_file = trim_trailing_blanks(view(state::mmp_file, sizeof state::mmp_file));
        e.exclusion_file = trim_trailing_blanks(view(state::exclusion_file, sizeof state::exclusion_file));
        e.l_id = l_id_given;
        e.l_id_used = static_cast<std::int32_t>(id_chars());
        e.min_cluster = state::min_cluster;
        e.output = state::output;
        e.max_dimensions = state::max_sig_ev;
        e.snp_number = state::n_snp_use;
        o.parameters_read(e);
    });
}

extern "C" void read_input_data_(const char *param_file) {
    vdx::at_boundary([&] { vdx::steps::read_input_data(param_file); });
}
