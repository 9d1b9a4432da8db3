// What the command learns of a run from the library's events
// (vardelmotrix_events.h), while the library runs: the cohort's counts, the
// dimensions chosen and why, the clusters, the result files closed. The
// summary and the checks after the run take their facts from here, not
// from the run log or the result files.
//
// With an events descriptor (`vardelmotrix run --events FD`), every event
// is also written there as one JSON object a line (LF), in the run's order,
// with "t", the seconds since the journal was made:
//   {"event":"step_began","t":0.0012,"step":"read_mmp_matrix"}
//   {"event":"decomposition_began","t":0.31,"call":"all_eigenvalues","n":1500,"nev":1500,"kept":false,"fast":false}
//   {"event":"exclusion_unmatched","t":0.19,"id":"ID0042"}
//   {"event":"cohort","t":0.2,"individuals":1500,"in_analysis":1499,"excluded":1,"cases":660,"controls":805,"other_status":34}
//   {"event":"dimensions","t":0.5,"individuals":1499,"significant":1,"used":2,"fewest":2,"bound":1499}
//   {"event":"clustering_pass","t":0.6,"pass":1,"individuals":1499}
//   {"event":"cluster","t":0.7,"cluster":1,"size":700,"small":false,"homogeneous":true,"remaining":799}
//   {"event":"file_closed","t":0.9,"path":"out/clusters_sim01.txt","bytes":52311}
//   {"event":"partial_spectrum","t":0.4,"step":"eigenvalues","n":20000,"nev":101,"dense":"none",...} (--fast)
//   {"event":"run_began","t":0.0,"choice":"C","clusters":true,"parameter_file":"params.txt"}
//   {"event":"parameters","t":0.001,"ext":"sim01","output_directory":"out/","mmp_file":"mmp.txt",
//    "exclusion_file":"excl.txt","l_id":10,"l_id_used":10,"min_cluster":10,"output":2,
//    "max_dimensions":-1,"snp_number":-1}
//   {"event":"dimensions",...,"critical_value":0.00184,"noise_floor":false,"snps":3000}
//   {"event":"run_failed","t":0.2,"routine":"read_mmp_matrix","file":"mmp.txt","line":12,
//    "problem":"...","status":2}
//   {"event":"run_ended","t":1.0,"status":0}
// The last line is written by the command once the run and its checks are
// over (run_ended with the command's exit status); a reader that sees no
// run_ended saw a run that did not end normally (run_failed, when the
// library ended it on an error, is then the last line).
//
// The same lines but for their "t" go to the run's events file
// (events_EXT.jsonl beside the results) from the start of the run on, so
// that a run on the same inputs writes the same bytes; that file ends with
// run_ended of the run itself, written before the manifest hashes it.
#pragma once

#include "vardelmotrix_events.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdx::cli {

struct closed_file {
    std::string path;
    std::int64_t bytes = 0;
};

class run_journal final : public run_observer {
public:
    // `events_fd` < 0: no JSON lines. The journal is the library's observer
    // until it is destroyed.
    explicit run_journal(int events_fd = -1);
    ~run_journal();
    run_journal(const run_journal &) = delete;
    run_journal &operator=(const run_journal &) = delete;

    // The run as far as the events told it.
    std::optional<cohort_event> cohort;
    std::optional<dimensions_event> dimensions;
    std::vector<cluster_event> clusters;
    std::int64_t unmatched_exclusions = 0;  // entries of the exclusion list that matched nobody
    std::vector<closed_file> files;
    // The files closed, each once (a file rewritten during the run is
    // closed more than once), in the order of their first close.
    std::vector<std::string> closed_paths() const;

    // The closing line of the events: the command's exit status (also in
    // the events file when it is still open).
    void ended(int status);

    // From here on every line goes to `path` as well, a file created anew
    // (never through a link; the run removed the earlier one). One that
    // cannot be created is reported by close_file.
    void keep_in_file(const std::string &path);
    // The run's first line: its choice and parameter file.
    void began(char choice, bool clustering, const std::string &parameter_file);
    // Ends the events file with run_ended `status` and closes it; the
    // lines after go to the descriptor only. False with `problem` when the
    // file could not be created, a line not written whole or the file not
    // closed.
    bool close_file(int status, std::string &problem);

    // Every event is handed on to `o` as well (the progress), after the
    // journal took it; nullptr stops that.
    void hand_on_to(run_observer *o) noexcept { also_ = o; }

    void step_began(run_step s) noexcept override;
    void step_ended(run_step s) noexcept override;
    void decomposition_began(const decomposition_event &e) noexcept override;
    void decomposition_ended(const decomposition_event &e) noexcept override;
    void cohort_counted(const cohort_event &e) noexcept override;
    void dimensions_chosen(const dimensions_event &e) noexcept override;
    void clustering_pass_began(const clustering_pass_event &e) noexcept override;
    void cluster_assigned(const cluster_event &e) noexcept override;
    void file_closed(const file_event &e) noexcept override;
    // Also tells a fallback to the dense solver, or a tightened solve, on
    // standard error.
    void partial_spectrum(const partial_spectrum_event &e) noexcept override;
    void exclusion_unmatched(const exclusion_event &e) noexcept override;
    void parameters_read(const parameters_event &e) noexcept override;
    void run_failed(const failure_event &e) noexcept override;
    // Handed on only: the headings are the log's, not the events' lines.
    void heading_written(const heading_event &e) noexcept override;

private:
    // Starts a JSON line with its event name and time.
    std::string line(std::string_view event) const;
    void emit(std::string &&text) noexcept;

    int fd_;
    int file_fd_ = -1;
    std::string file_problem_;  // why the events file could not be created
    bool file_failed_ = false;  // a line of the file could not be written whole
    bool ended_ = false;
    std::chrono::steady_clock::time_point start_;
    run_observer *before_;
    run_observer *also_ = nullptr;
};

// How many dimensions the data support and how many the run uses, and why
// they differ, in the words the summary and the report both use:
// "1 significant by the eigengap heuristic, 2 used: ...".
std::string dimensions_text(const dimensions_event &d);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace vdx::cli
