/*
 * Follows a growing log by polling it from a thread of its own. Each poll reopens the file, reads
 * on from the stored offset and feeds the bytes to the line splitter, whose complete lines go to
 * the reporter if wanted. The mutex guards only the stop flag; the reading state needs no lock
 * because stop joins the thread before it polls a last time itself.
 */
#include "run/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace vdx::cli {
namespace {

// A single letter does not count as a word, nor does one with a digit or punctuation in it.
bool upper_word(std::string_view w) {
    if (w.size() < 2) return false;
    for (const char c : w)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// Nanoseconds are kept so that a rewrite within the same second still shows.
std::int64_t mtime_ns(const struct stat &st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool is_step_heading(std::string_view line) {
    if (line.empty() || line[0] == ' ') return false;
    const std::size_t first_end = line.find(' ');
    if (first_end == std::string_view::npos || !upper_word(line.substr(0, first_end))) return false;
    const std::size_t second = line.find_first_not_of(' ', first_end);
    if (second == std::string_view::npos) return false;
    const std::size_t second_end = line.find(' ', second);
    return upper_word(line.substr(second, second_end == std::string_view::npos ? line.size() - second
                                                                              : second_end - second));
}

log_follower::log_follower(std::string log_path, std::chrono::steady_clock::time_point start, reporter report,
                           std::chrono::milliseconds interval, lines which)
    : path_(std::move(log_path)), start_(start), report_(std::move(report)), interval_(interval), which_(which) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        skipping_old_ = true;
        old_size_ = static_cast<std::int64_t>(st.st_size);
        old_mtime_ns_ = mtime_ns(st);
    }
    // Started last, when the state of the old log that poll compares against is already recorded.
    thread_ = std::thread([this] { run(); });
}

log_follower::~log_follower() { stop(false); }

void log_follower::stop(bool final_read) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // A repeated call returns here, so its final_read has no effect.
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (final_read) poll();
}

void log_follower::run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
        // Released while polling, so that stop can set the flag during a long read or report.
        lock.unlock();
        poll();
        lock.lock();
        cv_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

void log_follower::poll() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // The log may not exist yet; the next poll tries again.
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    const std::int64_t size = static_cast<std::int64_t>(st.st_size);
    if (skipping_old_) {
        if (mtime_ns(st) == old_mtime_ns_ && size >= old_size_) {
            ::close(fd);
            return;
        }
        skipping_old_ = false;  // the run has rewritten the log; offset_ is still 0
    }
    std::vector<char> buffer(1 << 16);
    // The size is taken once per poll, so a log that keeps growing cannot hold the loop; the rest
    // waits for the next poll.
    while (offset_ < size) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset_);
        if (got <= 0) break;
        offset_ += got;
        lines_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), [&](std::string_view line) {
            if (which_ == lines::every_line || is_step_heading(line)) {
                // This is the time of reading, which can trail the writing by about one interval.
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
                report_(t, line);
            }
        });
    }
    ::close(fd);
}

}  // namespace vdx::cli
