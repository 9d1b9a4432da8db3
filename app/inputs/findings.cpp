// The findings of the checks, and how they are printed.
#include "inputs/input_check.h"

#include <algorithm>
#include <cstdio>

namespace vdx::cli {

// With strict set a single warning is enough, but an empty report has no errors either way.
bool check_report::has_errors(bool strict) const {
    return std::any_of(findings.begin(), findings.end(),
                       [strict](const finding &f) { return strict || f.level == severity::error; });
}

void check_report::add(severity level, std::string where, std::string text, bool library_fails) {
    findings.push_back({level, std::move(where), std::move(text), library_fails});
}

// Strict changes only the printed word; the stored level stays as it was added.
void print_findings(const check_report &report, std::string_view command, bool strict) {
    for (const finding &f : report.findings) {
        const bool error = strict || f.level == severity::error;
        // The command is a string_view, which need not end in a null character, so its length is
        // passed along.
        std::fprintf(stderr, "vardelmotrix %.*s: %s: %s: %s\n", static_cast<int>(command.size()), command.data(),
                     error ? "error" : "warning", f.where.c_str(), f.text.c_str());
    }
}

}  // namespace vdx::cli
