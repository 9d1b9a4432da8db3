/*
 * Builds each event as JSON text that lacks its closing brace and hands it to write_line, which
 * adds the brace and the line end and writes it out. Both add overloads start with a comma, so a
 * caller has to put a first member into the text before using them.
 */
#include "run/match_events.h"

#include "run/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace vdx::cli {
namespace {

// A write may take only part of the text, so the loop goes on from the first byte not taken. An
// interrupted call is repeated; any other failure drops the rest without telling the caller.
void write_line(int fd, std::string text) {
    if (fd < 0) return;
    text += "}\n";
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void add(std::string &s, std::string_view key, std::int64_t v) {
    s += ",\"";
    s += key;
    s += "\":" + std::to_string(v);
}

void add(std::string &s, std::string_view key, double v) {
    char number[40] = "null";  // JSON has no NaN or infinity
    // With 17 significant digits a reader gets the same double back: 0.1 is written as
    // 0.10000000000000001.
    if (std::isfinite(v)) std::snprintf(number, sizeof number, "%.17g", v);
    s += ",\"";
    s += key;
    s += "\":";
    s += number;
}

}  // namespace

bool open_for_writing(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void tell_matched(int fd, const match_facts &f) {
    std::string s = "{\"event\":\"matched\",\"file\":" + json_string(f.file);
    add(s, "sets", f.sets);
    add(s, "cases", f.cases);
    add(s, "controls", f.controls);
    add(s, "matched_controls", f.matched_controls);
    add(s, "omitted", f.omitted);
    add(s, "without_partner", f.without_partner);
    add(s, "neither", f.neither);
    add(s, "excluded", f.excluded);
    add(s, "left_out", f.omitted + f.without_partner + f.neither + f.excluded);
    add(s, "total_distance", f.total_distance);
    add(s, "largest_distance", f.largest_distance);
    add(s, "typical_distance", f.typical_distance);
    add(s, "caliper_hint", f.caliper_hint);
    add(s, "far_sets", f.far_sets);
    write_line(fd, std::move(s));
}

void tell_match_failed(int fd, int status, std::string_view problem) {
    std::string s = "{\"event\":\"match_failed\"";
    // The cast picks the integer overload; a plain int would be ambiguous between int64_t and
    // double.
    add(s, "status", std::int64_t{status});
    s += ",\"problem\":" + json_string(problem);
    write_line(fd, std::move(s));
}

}  // namespace vdx::cli
