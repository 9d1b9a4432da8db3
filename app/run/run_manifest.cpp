#include "run/run_manifest.h"

#include "run/run_files.h"
#include "vardelmotrix.h"

#include <nettle/sha2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef VDX_VERSION
#error "VDX_VERSION names the command's version"
#endif

// The command's observer of the files the library writes: set only while a
// run is under way that follows one (the distance matrix hashed with worker
// threads, the run log's lines for --verbose).
namespace vdx {
output_observer *output_file_observer = nullptr;
}

namespace vdx::cli {
namespace {

constexpr const char *first_line = "vardelmotrix manifest 1";

std::string trimmed(const char *text, std::size_t length) {
    std::string s(text, length);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Calls take(data, size) for the bytes of an open file from where it
// stands to its end, a large block at a time: result files are hashed
// without a copy of them in memory. False when the file cannot be read.
template <class Take>
bool for_each_block(int fd, Take take) {
    std::vector<char> block(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        take(block.data(), static_cast<std::size_t>(got));
    }
}

// As above for the file at `path`; false also when it cannot be opened.
template <class Take>
bool for_each_block(const std::string &path, Take take) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = for_each_block(fd, take);
    ::close(fd);
    return ok;
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

parameter_texts texts_of_last_run() {
    parameter_texts p;
    p.ext.assign(__input_module_MOD_ext, sizeof __input_module_MOD_ext);
    p.data_dir.assign(__input_module_MOD_data_dir, sizeof __input_module_MOD_data_dir);
    p.mmp_file.assign(__input_module_MOD_mmp_file, sizeof __input_module_MOD_mmp_file);
    p.exclusion_file.assign(__input_module_MOD_exclusion_file, sizeof __input_module_MOD_exclusion_file);
    return p;
}

std::optional<std::string> read_whole(const std::string &path) {
    std::string bytes;
    if (!for_each_block(path, [&](const char *data, std::size_t size) { bytes.append(data, size); }))
        return std::nullopt;
    return bytes;
}

namespace {

std::string hex_of(const sha256_ctx &whole) {
    sha256_ctx ctx = whole;
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(const std::string &bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t *>(bytes.data()));
    return hex_of(ctx);
}

namespace {

// The size and SHA-256 of the bytes `read_all` hands over in order.
template <class ReadAll>
std::optional<file_digest> digest_of(ReadAll read_all) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    file_digest d;
    if (!read_all([&](const char *data, std::size_t size) {
            sha256_update(&ctx, size, reinterpret_cast<const std::uint8_t *>(data));
            d.size += size;
        }))
        return std::nullopt;
    d.sha = hex_of(ctx);
    return d;
}

}  // namespace

std::optional<file_digest> digest_file(const std::string &path) {
    return digest_of([&](auto take) { return for_each_block(path, take); });
}

std::string manifest_path(const parameter_texts &p) { return output_name(p, "manifest_", ".txt"); }

namespace {

// Writes a file's data through to the disk; a file that cannot be opened or
// flushed is left to the manifest's own checks.
void write_through(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::fdatasync(fd));
    ::close(fd);
}

}  // namespace

namespace {

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file, untouched: device, inode, size, modification and change times.
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

}  // namespace

streamed_file_digest::streamed_file_digest(std::string path, std::string cue)
    : path_(std::move(path)), cue_(std::move(cue)) {}

streamed_file_digest::~streamed_file_digest() { stop(); }

void streamed_file_digest::stop() {
    if (cutter_.joinable()) cutter_.join();
    if (hasher_.joinable()) hasher_.join();
    if (writer_back_.joinable()) writer_back_.join();
    for (int *fd : {&fd_, &held_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

output_stream *streamed_file_digest::opened(const std::string &path, int fd) noexcept {
    if (path == cue_ && !cutter_.joinable() && phase_ == phase::waiting) {
        // Cutting the earlier run's file to nothing evicts all its pages:
        // done here, beside the steps before the file is written, the
        // opening finds it empty. The file is cut as the opening would cut
        // it, only sooner; a run that fails in between leaves it empty.
        // Only a regular file: opening a pipe a reader waits on would hand
        // that reader its end before the library opens it, and opening one
        // without a reader would wait.
        try {
            cutter_ = std::jthread([this] {
                struct stat named {};
                if (::stat(path_.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
                const int earlier = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (earlier < 0) return;
                struct stat held {};
                if (::fstat(earlier, &held) == 0 && S_ISREG(held.st_mode)) static_cast<void>(::ftruncate(earlier, 0));
                ::close(earlier);
            });
        } catch (const std::system_error &) {
            // left to the opening
        }
        return nullptr;
    }
    if (path != path_) return nullptr;
    // Before any byte is written: the cut must not come after them.
    if (cutter_.joinable()) cutter_.join();
    if (phase_ != phase::waiting) {
        opened_again_ = true;  // cut to nothing after the bytes seen
        return nullptr;
    }
    phase_ = phase::abandoned;  // unless all of it is in place
    // The library's descriptor, shared, so that its close leaves the start of
    // the disk's write-out to the stream; and one of its own to read the file.
    held_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held_ < 0) return nullptr;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat mine {}, library {};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::fstat(fd, &library) != 0 || mine.st_dev != library.st_dev ||
        mine.st_ino != library.st_ino)
        return nullptr;
    phase_ = phase::streaming;
    return this;
}

void streamed_file_digest::wrote(const char *, std::size_t size) noexcept { written_ += size; }

void streamed_file_digest::abandoned() noexcept { phase_ = phase::abandoned; }

void streamed_file_digest::closed() noexcept {
    if (phase_ != phase::streaming) return;
    phase_ = phase::abandoned;
    if (::fstat(fd_, &at_close_) != 0 || static_cast<std::uint64_t>(at_close_.st_size) != written_) return;
    try {
        // The bytes are hashed from the page cache while the library writes
        // its last files, and the disk's write-out starts, beside them.
        hasher_ = std::jthread([this] {
            hashed_ = digest_of([this](auto take) { return for_each_block(fd_, take); });
        });
        writer_back_ = std::jthread([this] { static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE)); });
    } catch (const std::system_error &) {
        return;
    }
    phase_ = phase::closed;
}

std::optional<file_digest> streamed_file_digest::digest() {
    stop();
    if (phase_ != phase::closed || opened_again_ || !hashed_ || hashed_->size != written_) return std::nullopt;
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || !same_file(now, at_close_)) return std::nullopt;
    return hashed_;
}

struct early_result_digests::threads {
    std::vector<std::string> paths;
    std::vector<std::optional<file_digest>> digests;
    streamed_file_digest *streamed = nullptr;  // follows one of the files, when there is one
    std::jthread flush;
    std::jthread hash;

    bool followed(std::size_t f) const { return streamed != nullptr && paths[f] == streamed->path(); }

    void hash_all() {
        for (std::size_t f = 0; f < paths.size(); ++f)
            if (!followed(f)) digests[f] = digest_file(paths[f]);
    }

    // The largest first: the distance matrix, whose write-out is the
    // longest, is not waited for behind the small files.
    void flush_all() const {
        std::vector<std::pair<std::uint64_t, std::string>> order;
        for (const std::string &path : paths) {
            struct stat st {};
            order.emplace_back(::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0, path);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[size, path] : order) write_through(path);
    }

    void start_flush() {
        if (flush_started) return;
        flush_started = true;
        try {
            flush = std::jthread([this] { flush_all(); });
        } catch (const std::system_error &) {
            flush_all();  // no thread to spare
        }
    }

    bool flush_started = false;
};

early_result_digests::early_result_digests(std::vector<std::string> paths, streamed_file_digest *streamed,
                                           write_through_start start)
    : threads_(std::make_unique<threads>()) {
    threads &t = *threads_;
    t.paths = std::move(paths);
    t.digests.resize(t.paths.size());
    t.streamed = streamed;
    if (start == write_through_start::now) t.start_flush();
    try {
        t.hash = std::jthread([&t] { t.hash_all(); });
    } catch (const std::system_error &) {
        // No thread to spare: the hashes are taken when asked for.
    }
}

early_result_digests::~early_result_digests() = default;

const std::vector<std::optional<file_digest>> &early_result_digests::digests() {
    if (threads_) {
        if (threads_->hash.joinable()) {
            threads_->hash.join();
        } else {
            threads_->hash_all();
        }
        threads_->start_flush();
        if (threads_->flush.joinable()) threads_->flush.join();
        digests_ = std::move(threads_->digests);
        for (std::size_t f = 0; f < digests_.size(); ++f) {
            if (!threads_->followed(f)) continue;
            digests_[f] = threads_->streamed->digest();
            if (!digests_[f]) digests_[f] = digest_file(threads_->paths[f]);
        }
        threads_.reset();
    }
    return digests_;
}

bool write_run_manifest(char choice, const std::string &parameter_path, const std::string &parameter_bytes,
                        const std::vector<std::string> &results, std::string &problem, early_result_digests *early,
                        const std::vector<std::string> &tables,
                        const std::optional<manifest_dimensions> &dimensions,
                        const std::vector<std::pair<std::string, std::string>> &inputs) {
    const parameter_texts p = texts_of_last_run();
    const std::string directory = directory_part(p.data_dir);
    std::string body = std::string(first_line) + "\n";
    body += "version " VDX_VERSION "\n";
    body += std::string("choice ") + choice + "\n";
    body += "parameter_file " + sha256_hex(parameter_bytes) + " " + parameter_path + "\n";
    body += "ext " + trimmed(__input_module_MOD_ext, sizeof __input_module_MOD_ext) + "\n";
    body += "output_directory " + directory + "\n";
    if (inputs.empty())
        body += "mmp_file " + trimmed(__input_module_MOD_mmp_file, sizeof __input_module_MOD_mmp_file) + "\n";
    for (const auto &[key, path] : inputs) body += key + " " + path + "\n";
    body += "exclusion_file " +
            trimmed(__input_module_MOD_exclusion_file, sizeof __input_module_MOD_exclusion_file) + "\n";
    body += "l_id " + std::to_string(__input_module_MOD_l_id) + "\n";
    body += "min_cluster " + std::to_string(__input_module_MOD_min_cluster) + "\n";
    body += "output " + std::to_string(__input_module_MOD_output) + "\n";
    body += "max_sig_ev " + std::to_string(__parameter_module_MOD_max_sig_ev) + "\n";
    body += "n_snp_use " + std::to_string(__parameter_module_MOD_n_snp_use) + "\n";
    if (dimensions) {
        body += "significant " + std::to_string(dimensions->significant) + "\n";
        body += "used " + std::to_string(dimensions->used) + "\n";
    }
    const std::vector<std::optional<file_digest>> *ready = early != nullptr ? &early->digests() : nullptr;
    if (ready != nullptr && ready->size() != results.size()) {
        problem = "the run's files were hashed for another list of files; no manifest is written";
        return false;
    }
    for (std::size_t f = 0; f < results.size(); ++f) {
        const std::string &path = results[f];
        if (path.compare(0, directory.size(), directory) != 0) {
            problem = "the run wrote " + path + " outside its output directory " + directory + "; no manifest is written";
            return false;
        }
        const auto digest = ready != nullptr ? (*ready)[f] : digest_file(path);
        if (!digest) {
            problem = "the run returned but its file " + path + " cannot be read; no manifest is written";
            return false;
        }
        body += "file " + std::to_string(digest->size) + " " + digest->sha + " " + path.substr(directory.size()) + "\n";
    }
    // The command's own files of the run, after the library's.
    for (const std::string &path : tables) {
        const auto digest = digest_file(path);
        if (!digest || path.compare(0, directory.size(), directory) != 0) {
            problem = "the table " + path + " cannot be read; no manifest is written";
            return false;
        }
        body += "file " + std::to_string(digest->size) + " " + digest->sha + " " + path.substr(directory.size()) + "\n";
    }
    body += "end " + sha256_hex(body) + "\n";

    const std::string path = manifest_path(p);
    std::string why;
    if (!replace_file(path, body, why, true)) {
        problem = "cannot write the manifest: " + why;
        return false;
    }
    return true;
}

bool warn_unvouched_results(const parameter_texts &p) {
    const std::string log = output_name(p, "VDX_log_", ".txt");
    if (!read_whole(log)) return false;
    const manifest_check c = check_manifest(manifest_path(p));
    if (c.valid) return false;
    std::fprintf(stderr,
                 "warning: the results beside %s are not known to be those of one complete run: %s; run the "
                 "analysis again before using them\n",
                 log.c_str(), c.problems.front().c_str());
    return true;
}

manifest_check check_manifest(const std::string &path) {
    manifest_check c;
    const auto bytes = read_whole(path);
    if (!bytes) {
        c.problems.push_back("no manifest " + path + ": the run did not complete, or another program made the files");
        return c;
    }
    const std::size_t end_at = bytes->rfind("\nend ");
    if (bytes->compare(0, std::strlen(first_line) + 1, std::string(first_line) + "\n") != 0 ||
        end_at == std::string::npos ||
        bytes->substr(end_at + 1) != "end " + sha256_hex(bytes->substr(0, end_at + 1)) + "\n") {
        c.problems.push_back("the manifest " + path + " is not whole or has been changed");
        return c;
    }
    const std::string directory = directory_of(path);
    std::istringstream lines(bytes->substr(0, end_at + 1));
    manifest_dimensions dims;
    bool significant = false, used = false;
    const auto count_after = [](const std::string &line, std::string_view key, std::int32_t &value) {
        if (line.rfind(key, 0) != 0) return false;
        std::istringstream in(line.substr(key.size()));
        return static_cast<bool>(in >> value);
    };
    for (std::string line; std::getline(lines, line);) {
        significant = significant || count_after(line, "significant ", dims.significant);
        used = used || count_after(line, "used ", dims.used);
        if (line.rfind("file ", 0) != 0) continue;
        std::istringstream f(line.substr(5));
        std::uint64_t size = 0;
        std::string sha;
        f >> size >> sha;
        std::string name;
        std::getline(f, name);
        if (!name.empty() && name.front() == ' ') name.erase(0, 1);
        c.files.push_back(name);
        const auto content = digest_file(directory + name);
        if (!content) c.problems.push_back(name + " is missing");
        else if (content->size != size) c.problems.push_back(name + " has " + std::to_string(content->size) +
                                                             " bytes, the manifest " + std::to_string(size));
        else if (content->sha != sha) c.problems.push_back(name + " differs from the run that wrote it");
    }
    if (c.files.empty()) c.problems.push_back("the manifest " + path + " lists no file");
    if (significant && used) c.dimensions = dims;
    c.valid = c.problems.empty();
    return c;
}

}  // namespace vdx::cli
