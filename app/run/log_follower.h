// Progress of a run, told from its run log: a thread of the front end reads
// the log as it grows and reports each step heading with the time elapsed
// since the run started. The library itself never prints progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vdx::cli {

// A step heading of the run log: it starts in the first column and its first
// two words are upper-case letters only ("DETERMINE THE DIMENSION OF THE
// PROBLEM", "NUMBER OF SIGNIFICANT EIGENVALUES ::      2"), so the lines of
// counts and parameters, the banner and the separators are passed over.
bool is_step_heading(std::string_view line);

// Splits appended log bytes into complete lines (CR LF or LF), keeping an
// unfinished last line until its end arrives.
class line_splitter {
public:
    template <class F>
    void feed(std::string_view bytes, F &&on_line) {
        pending_.append(bytes);
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::size_t end = lf;
            if (end > start && pending_[end - 1] == '\r') --end;
            while (end > start && pending_[end - 1] == ' ') --end;
            on_line(std::string_view(pending_).substr(start, end - start));
        }
        pending_.erase(0, start);
    }

private:
    std::string pending_;
};

class log_follower {
public:
    // Which lines are reported: the step headings, or every line.
    enum class lines { headings, every_line };

    // Follows the file `log_path`; an earlier log at that path is not
    // reported, only what the run writes after `start`. Lines go to
    // `report(elapsed_seconds, line)`.
    using reporter = std::function<void(double, std::string_view)>;
    log_follower(std::string log_path, std::chrono::steady_clock::time_point start, reporter report,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                 lines which = lines::headings);
    ~log_follower();
    log_follower(const log_follower &) = delete;
    log_follower &operator=(const log_follower &) = delete;

    // Stops the thread; with `final_read`, reports what the log holds now.
    void stop(bool final_read);

private:
    void run();
    void poll();

    std::string path_;
    std::chrono::steady_clock::time_point start_;
    reporter report_;
    std::chrono::milliseconds interval_;
    lines which_;

    // The log of an earlier run, as it was when the follower started: it is
    // skipped until the run rewrites the file (new modification time, or
    // shorter), and then read from its start.
    bool skipping_old_ = false;
    std::int64_t old_size_ = 0;
    std::int64_t old_mtime_ns_ = 0;
    std::int64_t offset_ = 0;
    line_splitter lines_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vdx::cli
