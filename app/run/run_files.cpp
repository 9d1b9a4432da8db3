/*
 * Builds the names of a run's files from its output directory and extension, and carries out the
 * checks and writes that concern them. The refuse functions and take_run_lock print their own
 * message and return an exit status, where completed means go on; clear_earlier_run and
 * replace_file return false and leave the reason in `problem` for the caller to show. The name
 * lists feed one another, so a new output file has to be added to the right list before the
 * clearing and the guards know of it.
 */
#include "run/run_files.h"

#include "common/exit_status.h"
#include "inputs/input_check.h"
#include "run/run_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vdx::cli {
namespace {

std::string shown_directory(const parameter_texts &p) {
    std::string s = absolute_path(directory_part(p.data_dir));
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// The program and subcommand of a message: "vardelmotrix run", or a
// program of its own such as "vardelmotrix-mpi run" given whole.
std::string label(std::string_view command) {
    // "run" becomes "vardelmotrix run", while "vardelmotrix-mpi run" already begins with the
    // program's name and stays as it is.
    return command.rfind("vardelmotrix", 0) == 0 ? std::string(command) : "vardelmotrix " + std::string(command);
}

// lstat looks at the name itself, so a link whose target does not exist is still found. A path
// that cannot be examined counts as no link.
bool is_link(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The path with its directory resolved (the last name itself not followed,
// so that a link is compared by its own name).
std::string resolved(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    // A bare name has no parent; with "." in its place "x.txt" and "./x.txt" resolve to the same
    // path.
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    const std::filesystem::path dir = std::filesystem::weakly_canonical(std::filesystem::absolute(parent, ec), ec);
    return (dir / p.filename()).lexically_normal().string();
}

}  // namespace

// Four names are common to both choices. Clusters add two, for six in all; matching adds the
// distance matrix, for five.
std::vector<std::string> library_result_names(const parameter_texts &p, bool clusters) {
    std::vector<std::string> names{output_name(p, "VDX_log_", ".txt"), output_name(p, "eigen_gap_", ".txt"),
                                   output_name(p, "significant_eigenvalues_", ".txt"),
                                   output_name(p, "significant_eigenvector_", ".txt")};
    if (clusters) {
        names.push_back(output_name(p, "clusters_", ".txt"));
        names.push_back(output_name(p, "minimum_distance_", ".txt"));
    } else {
        names.push_back(output_name(p, "distance_", ".matrix"));
    }
    return names;
}

std::vector<std::string> table_names(const parameter_texts &p) {
    return {output_name(p, "pca_", ".eigenvec"), output_name(p, "pca_", ".eigenval"),
            output_name(p, "cluster_table_", ".tsv"), output_name(p, "keep_", ".txt"),
            output_name(p, "remove_", ".txt")};
}

std::string events_file_name(const parameter_texts &p) { return output_name(p, "events_", ".jsonl"); }

std::vector<std::string> run_file_names(const parameter_texts &p, bool clusters) {
    std::vector<std::string> names = library_result_names(p, clusters);
    for (std::string &t : table_names(p)) names.push_back(std::move(t));
    names.push_back(events_file_name(p));
    names.push_back(output_name(p, "manifest_", ".txt"));
    names.push_back(run_lock::path_of(p));
    return names;
}

std::string kept_log_name(const parameter_texts &p) { return output_name(p, ".VDX_kept_log_", ".txt"); }

bool clear_earlier_run(const parameter_texts &p, std::string &problem) {
    // The manifest goes first, so a removal that fails later cannot leave it standing beside an
    // incomplete set of files. The library's result files and the lock are not in this list.
    std::vector<std::string> names{output_name(p, "manifest_", ".txt")};
    for (std::string &t : table_names(p)) names.push_back(std::move(t));
    names.push_back(events_file_name(p));
    names.push_back(kept_log_name(p));
    // A file that does not exist counts as removed, so a first run in an empty directory passes.
    // The first name that cannot be removed ends the loop, and those after it stay.
    for (const std::string &name : names) {
        // A directory under such a name is no file of a run: writing there
        // fails later, naming it.
        if (::unlink(name.c_str()) == 0 || errno == ENOENT || errno == EISDIR) continue;
        problem = "cannot remove " + name + ", left by an earlier run: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Must be called before anything is written under these names. Links with a missing target are
// refused as well, since opening one for writing could create the file it points to.
int refuse_linked_names(const std::vector<std::string> &names, std::string_view command) {
    for (const std::string &name : names) {
        if (!is_link(name)) continue;
        std::fprintf(stderr,
                     "%s: not started: %s is a symbolic link; the run writes a file of that name and would write "
                     "where the link points: remove the link\n",
                     label(command).c_str(), name.c_str());
        return exit_status::input_problem;
    }
    return exit_status::completed;
}

int take_run_lock(run_lock &lock, const parameter_texts &p, const std::string &description,
                  std::string_view command) {
    // Used only for the message, after acquire has returned false.
    std::string holder;
    if (lock.acquire(p, description, holder)) return exit_status::completed;
    std::fprintf(stderr,
                 "%s: the output directory %s with extension \"%s\" is in use by %s; wait for it to end or give "
                 "this run another extension (lock file %s)\n",
                 label(command).c_str(), shown_directory(p).c_str(), p.ext.c_str(),
                 holder.c_str(), run_lock::path_of(p).c_str());
    return exit_status::busy;
}

int create_temporary_beside(const std::string &path, std::string &temporary, std::string &problem) {
    // Shared by all threads of the process, so two calls at once get different names. The process
    // id keeps other running processes apart: "a.txt" gives a name such as "a.txt.partial4711-0".
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".partial" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        // O_EXCL makes the call fail if the name exists in whatever form, a link included, so an
        // existing file is never opened or cut short.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Only a name already in use, perhaps left by an ended process with the same id, is worth
        // another try with the next number. Other errors, such as a missing directory, would come
        // back each time.
        if (errno != EEXIST) break;
    }
    problem = "cannot create " + temporary + ": " + std::strerror(errno);
    return -1;
}

// The temporary file lies in the directory of `path`, so the rename stays within one file system
// and replaces the old file in one step: a reader sees the old content or the new, not a part. On
// failure the old file is left as it was and the temporary one is removed. Empty `bytes` give an
// empty file.
bool replace_file(const std::string &path, std::string_view bytes, std::string &problem, bool durable) {
    std::string temporary;
    const int fd = create_temporary_beside(path, temporary, problem);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the final name does not point to content that has yet to
    // reach the disk.
    if (ok && durable && ::fsync(fd) != 0) ok = false;
    const int saved = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        problem = "cannot write " + temporary + ": " + std::strerror(saved);
    } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        problem = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    } else {
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

int refuse_output_over(std::string_view command, std::string_view option, const std::string &out,
                       const std::vector<guarded_file> &guarded, int status, std::string_view advice) {
    if (out.empty()) return exit_status::completed;
    struct stat out_st {};
    // stat follows links, so an output that is a link is compared by the file it leads to.
    const bool out_exists = ::stat(out.c_str(), &out_st) == 0;
    const std::string out_path = resolved(out);
    for (const guarded_file &g : guarded) {
        if (g.path.empty()) continue;
        struct stat st {};
        // Inode numbers are unique only within one device, so both have to agree. This finds hard
        // links and links under other names; the comparison of resolved paths below also covers an
        // output that does not exist yet.
        const bool same_file = out_exists && ::stat(g.path.c_str(), &st) == 0 && st.st_dev == out_st.st_dev &&
                               st.st_ino == out_st.st_ino;
        if (!same_file && resolved(g.path) != out_path) continue;
        // The views need not end in a null character, so their lengths are passed along with them.
        std::fprintf(stderr, "%s: %.*s %s is %s %s: %.*s\n", label(command).c_str(), static_cast<int>(option.size()),
                     option.data(), out.c_str(), g.what.c_str(), g.path.c_str(), static_cast<int>(advice.size()),
                     advice.data());
        return status;
    }
    return exit_status::completed;
}

int refuse_results_over_inputs(const parameter_texts &p, const std::string &params,
                               const std::vector<std::string> &names, std::string_view command) {
    // Drops blanks at the end of a parameter's text, which would otherwise keep it from matching a
    // real path. A text of blanks alone becomes empty, and refuse_output_over skips it.
    const auto text = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    const std::vector<guarded_file> inputs{{"the parameter file", params},
                                           {"the MMp file of the run", text(p.mmp_file)},
                                           {"the exclusion file of the run", text(p.exclusion_file)}};
    for (const std::string &name : names)
        if (const int rc = refuse_output_over(command, "not started: the result name", name, inputs,
                                              exit_status::input_problem,
                                              "the run would replace it; choose another extension or output "
                                              "directory");
            rc != exit_status::completed)
            return rc;
    return exit_status::completed;
}

std::vector<guarded_file> run_results_guarded(const parameter_texts &p) {
    // The round for clusters adds all six of its names. The other round adds only the distance
    // matrix, as its first four names are in the list already. If "distance_" also occurs
    // elsewhere in a name, the list merely gets repeats, which do not change the outcome of the
    // check.
    std::vector<guarded_file> g;
    for (const bool clusters : {true, false})
        for (const std::string &name : library_result_names(p, clusters))
            if (clusters || name.find("distance_") != std::string::npos)
                g.push_back({"a result file of the run", name});
    for (const std::string &name : table_names(p)) g.push_back({"a table of the run", name});
    g.push_back({"the run's events file", events_file_name(p)});
    g.push_back({"the run's manifest", output_name(p, "manifest_", ".txt")});
    return g;
}

}  // namespace vdx::cli
