// What `vardelmotrix match --events FD` tells a program of the matching,
// one JSON object a line (LF), so that a host takes the facts from there
// and not from the summary's prose:
//   {"event":"matched","file":"out/fullmatch_sim01.txt","sets":412,"cases":500,"controls":1000,
//    "matched_controls":990,"omitted":0,"without_partner":10,"neither":0,"excluded":3,"left_out":13,
//    "total_distance":12.5,"largest_distance":0.21,"typical_distance":0.02,"caliper_hint":0.1,
//    "far_sets":2}
//   {"event":"match_failed","status":5,"problem":"no matched sets: ..."}
// One of the two is the last line; a failure before the matching started
// (a usage error) writes match_failed too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdx::cli {

struct match_facts {
    std::string file;  // the matched-set file written, as the summary names it
    std::int64_t sets = 0;
    std::int64_t cases = 0;
    std::int64_t controls = 0;          // in the matrix
    std::int64_t matched_controls = 0;
    std::int64_t omitted = 0;           // left out by --omit-fraction
    std::int64_t without_partner = 0;   // no eligible case
    std::int64_t neither = 0;           // in the analysis, neither case nor control
    std::int64_t excluded = 0;          // of the MMp file, not in the analysis
    double total_distance = 0.0;
    double largest_distance = 0.0;      // the largest case-control distance within a set (0: no set)
    double typical_distance = 0.0;      // the typical nearest-neighbour distance
    double caliper_hint = 0.0;          // the caliper that would forbid the far sets' pairs
    std::int64_t far_sets = 0;
};

// Whether `fd` is a descriptor open for writing.
bool open_for_writing(int fd);

// Write the line to `fd` (nothing when fd < 0; a reader that went away
// loses the line, not the matching).
void tell_matched(int fd, const match_facts &f);
void tell_match_failed(int fd, int status, std::string_view problem);

}  // namespace vdx::cli
