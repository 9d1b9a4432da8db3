/*
 * Starts the command as a child process, waits for it to end and returns its exit status with what
 * it printed. Both ways of running it fork and finish in exec_cli, which replaces the child; they
 * differ in where the output goes: into two files read after the child has ended, or through a
 * pseudo-terminal drained while it runs. The remaining helpers make a cohort, read its truth table
 * and turn terminal bytes into screen lines.
 */
#include "cli_process.h"

#include "run/solver_timing.h"
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vdx::test {
namespace {

// In the child: the directory, the variables, then the command.
[[noreturn]] void exec_cli(const std::vector<std::string> &args, const std::string &dir, const environment &env,
                           const std::string &cache) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // Set after XDG_CACHE_HOME and with overwriting on, so an entry of the same name in env wins.
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(VDX_CLI_PATH));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(VDX_CLI_PATH, argv.data());
    // Reached only when execv fails; _exit ends the forked copy without running the test program's
    // exit handlers or static destructors.
    _exit(127);
}

// Blocks until the child ends, and reaps it; a child ended by a signal gives -1.
int exit_status(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

std::map<std::string, truth_row> read_truth_table(const std::string &path) {
    std::map<std::string, truth_row> truth;
    const std::vector<std::string> lines = read_crlf_lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string id;
        truth_row t;
        int excluded = 0;
        in >> id >> t.kind >> t.population >> t.group >> t.sex >> t.dx >> excluded;
        t.excluded = excluded == 1;
        truth[id] = t;
    }
    return truth;
}

std::string cli_cache_dir() {
    // The static pointer keeps the directory object until the test program ends; if the lambda
    // throws, the next call tries again.
    static const std::unique_ptr<scratch_dir> dir = [] {
        auto d = std::make_unique<scratch_dir>();
        const std::string machine = cli::machine_key();
        const cli::solver_timings fixed({50, 0.5, 100, 4.0}, {50, 0.25, 100, 2.0});
        if (!cli::store_timings(cli::timings_path_under(d->path().string(), machine), machine, fixed))
            throw std::runtime_error("cannot write the solver times of the tests");
        return d;
    }();
    return dir->path().string();
}

cli_result run_cli(const std::vector<std::string> &args, const std::string &dir, const environment &env,
                   const std::string &input) {
    // Output goes to files rather than pipes, so the parent can simply wait: a child that prints a
    // lot never blocks on a full pipe.
    scratch_dir capture;
    const std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");
    // Fetched before the fork, so that the directory is made in the parent and shared by later
    // runs.
    const std::string cache = cli_cache_dir();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before exec_cli changes directory, so a relative input path is taken from the
        // test's own directory, not from dir.
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_cli(args, dir, env, cache);
    }
    cli_result r;
    r.status = exit_status(pid);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

cli_result run_cli_on_terminal(const std::vector<std::string> &args, const std::string &dir,
                               const environment &env) {
    const std::string cache = cli_cache_dir();
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 200;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        exec_cli(args, dir, env, cache);
    }
    cli_result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p {terminal, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, so the deadline is checked at least
        // about once a second even when the command is silent.
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO: the command and its children have closed the terminal
        r.out.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    r.status = exit_status(pid);
    return r;
}

cli_result simulate_small_cohort(const std::string &dir, int output_level) {
    cli_result r = run_cli({"simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--exclude", "2", "--seed", "11",
                            "--name", "cohort", "--ext", "clu01", "--results", "out/", "--min-cluster", "10",
                            "--output-level", std::to_string(output_level)},
                           dir);
    std::filesystem::create_directories(std::filesystem::path(dir) / "out");
    return r;
}

// Replays the bytes on one line at a time. For "abc", CR, "X", ESC [ K, LF the line goes from
// "abc" to "Xbc", is cut at column 1 and is stored as "X". Other escape sequences are kept as
// ordinary characters.
std::vector<std::string> terminal_screen(const std::string &bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        if (ch == '\r') {
            column = 0;
        } else if (ch == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (ch == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            // The column never passes the end of the line, so this only shortens it.
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) line[column] = ch;
            else line.push_back(ch);
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace vdx::test
