#include "run/run_guard.h"

#include "common/exit_status.h"
#include "common/library_fields.h"
#include "inputs/input_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdx::cli {
namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

template <class F> void for_each_file_line(const std::string &path, F &&f) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        f(line);
    }
}

}  // namespace

std::string run_lock::path_of(const parameter_texts &p) { return output_name(p, ".VDX_run_", ".lock"); }

bool run_lock::acquire(const parameter_texts &p, const std::string &description, std::string &holder) {
    const std::string path = path_of(p);
    // Kept open on purpose: the lock lasts until the process ends.
    // Never through a link: the lock is cut and rewritten, and a link
    // planted under its name would have a file elsewhere cut.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) {
        holder = "nobody: " + path + " is a symbolic link, which no run writes through (remove it)";
        return false;
    }
    if (fd < 0) return true;  // no lock where nothing can be written: the run reports the directory
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buf[512] = {};
        const ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
        holder = got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : "another process";
        while (!holder.empty() && holder.back() == '\n') holder.pop_back();
        ::close(fd);
        return false;
    }
    char when[32] = {};
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    const std::string text = "process " + std::to_string(::getpid()) + " (" + description + ", started " + when + ")\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    return true;
}

int check_before_run(const std::string &params, char choice, bool strict, std::string_view command,
                     const given_cohort *given, const std::string &check_arguments) {
    // A parameter file that cannot be read is the library's to report.
    if (::access(params.c_str(), R_OK) != 0) return exit_status::completed;
    // Every record is read: a run refuses each input that `check` counts as an
    // error, also those that the library would read without complaint into a
    // wrong result (a decimal comma, a NaN, records beyond the header's count).
    const check_report report = check_inputs(params, choice, check_depth::full, given);
    print_findings(report, command, strict);
    // Errors on which the library ends the run itself are left to it: it
    // says where it stopped, and the message above says why.
    const bool refuse = std::any_of(report.findings.begin(), report.findings.end(), [strict](const finding &f) {
        return strict || (f.level == severity::error && !f.library_fails);
    });
    if (!refuse) return exit_status::completed;
    std::fprintf(stderr,
                 "vardelmotrix %.*s: not started: the inputs hold the errors above (`vardelmotrix check %s%s` reads "
                 "every file through)\n",
                 static_cast<int>(command.size()), command.data(), params.c_str(), check_arguments.c_str());
    return exit_status::input_problem;
}

void warn_other_choice_files(const parameter_texts &p, bool clusters) {
    const std::vector<std::string> others =
        clusters ? std::vector<std::string>{output_name(p, "distance_", ".matrix")}
                 : std::vector<std::string>{output_name(p, "clusters_", ".txt"),
                                            output_name(p, "minimum_distance_", ".txt")};
    for (const std::string &f : others) {
        if (!exists(f)) continue;
        std::fprintf(stderr,
                     "vardelmotrix run: warning: %s was written by a %s run with the same extension; this run "
                     "replaces the run log and the eigengap and significant-eigen files it belongs with (use another "
                     "extension to keep both)\n",
                     f.c_str(), clusters ? "matching (M)" : "clustering (C)");
        return;
    }
}

int check_after_run(const parameter_texts &p, std::int32_t l_id, bool clusters, std::int64_t cases,
                    std::int64_t controls, std::int64_t unmatched_exclusions) {
    int status = exit_status::completed;
    // Identifiers cut to l_id characters that became one.
    const std::size_t chars = static_cast<std::size_t>(std::clamp<std::int32_t>(l_id, 0, static_cast<std::int32_t>(identifier_chars)));
    std::unordered_map<std::string, std::int64_t> seen;
    std::vector<std::string> repeated;
    std::int64_t alike = 0;
    for_each_file_line(output_name(p, "significant_eigenvector_", ".txt"), [&](const std::string &line) {
        const std::string id = line.substr(0, std::min(chars, line.size()));
        if (++seen[id] == 2) {
            ++alike;
            if (repeated.size() < 3) repeated.push_back("\"" + id + "\"");
        }
    });
    if (alike > 0) {
        std::string list;
        for (const std::string &r : repeated) list += (list.empty() ? "" : ", ") + r;
        std::fprintf(stderr,
                     "vardelmotrix run: error: %lld identifier(s) stand for more than one individual in their first %zu "
                     "characters (l_id), for example %s: the result files cannot tell these individuals apart; "
                     "`vardelmotrix check` names the smallest l_id that keeps them apart\n",
                     static_cast<long long>(alike), chars, list.c_str());
        status = exit_status::input_problem;
    }
    // Exclusion entries that excluded nobody.
    if (unmatched_exclusions > 0)
        std::fprintf(stderr,
                     "vardelmotrix run: warning: %lld identifier(s) of the exclusion list matched nobody and excluded "
                     "nobody (the run log names them)\n",
                     static_cast<long long>(unmatched_exclusions));
    if (!clusters && (cases == 0 || controls == 0)) {
        std::fprintf(stderr,
                     "vardelmotrix run: error: the analysis holds %lld cases and %lld controls: matching needs both "
                     "(status 2 for cases, 1 for controls in the MMp file; `vardelmotrix mmp --pheno` sets them); the "
                     "distance matrix is empty\n",
                     static_cast<long long>(cases), static_cast<long long>(controls));
        status = exit_status::input_problem;
    }
    return status;
}

}  // namespace vdx::cli
