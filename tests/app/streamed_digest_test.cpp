// The distance matrix hashed as soon as the library closes it: the digest
// is the file's SHA-256 however the file was written (the file's own
// buffer, batches from the writer's thread), and there is none, so that
// the file is read instead, whenever the stream cannot vouch for the file
// as it lies on the disk.
#include "../matching/cohort.h"
#include "engine/matching/matching_text.h"
#include "run/run_manifest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vdx {
namespace {

using test::scratch_dir;

// The observer the command would set, for the test's span.
class observing {
public:
    explicit observing(output_observer *o) { output_file_observer = o; }
    ~observing() { output_file_observer = nullptr; }
    observing(const observing &) = delete;
    observing &operator=(const observing &) = delete;
};

// VDX_NUM_THREADS as the test sets it, put back as it was when done.
class thread_setting {
public:
    explicit thread_setting(const char *threads) : had_(std::getenv("VDX_NUM_THREADS") != nullptr) {
        if (had_) kept_ = std::getenv("VDX_NUM_THREADS");
        setenv("VDX_NUM_THREADS", threads, 1);
    }
    ~thread_setting() {
        if (had_) setenv("VDX_NUM_THREADS", kept_.c_str(), 1);
        else unsetenv("VDX_NUM_THREADS");
    }
    thread_setting(const thread_setting &) = delete;
    thread_setting &operator=(const thread_setting &) = delete;

private:
    bool had_;
    std::string kept_;
};

// `text` written as one block into the file `path` the library opens.
void write_block(const std::string &path, const std::string &text) {
    output_file file(path, "test");
    ASSERT_EQ(file.write_lines_from(text.data(), text.size()), 0);
    file.close();
}

cli::file_digest digest_of(const std::string &path) {
    const std::string bytes = test::read_file(path);
    return {bytes.size(), cli::sha256_hex(bytes)};
}

// Whole lines of `width` characters before their CR LF, each its own.
// The files of a matching run in the order its library closes them, the
// distance matrix `matrix` last; `ext` as the file names hold it.
std::vector<std::string> matching_files(const scratch_dir &dir, const std::string &ext, const std::string &matrix) {
    std::vector<std::string> files;
    for (const char *prefix : {"eigen_gap_", "significant_eigenvalues_", "significant_eigenvector_", "VDX_log_"})
        files.push_back(dir.file(prefix + ext + ".txt"));
    files.push_back(matrix);
    return files;
}

std::string lines(std::size_t count, std::size_t width, std::size_t first = 0) {
    std::string text;
    for (std::size_t k = first; k < first + count; ++k) {
        std::string line = std::to_string(k * 7919);
        line.resize(width, static_cast<char>('a' + k % 26));
        text += line + "\r\n";
    }
    return text;
}

// A cohort of rows and columns with every distance its own value, as the
// matching step leaves it.
struct distance_cohort {
    std::vector<std::int64_t> rows, columns;
    matching::distance_row row_of;

    distance_cohort(std::int64_t n_rows, std::int64_t n_columns) {
        std::vector<test::person> people;
        const std::int64_t m = n_rows + n_columns;
        for (std::int64_t p = 0; p < m; ++p) {
            const bool row = p < n_rows;
            people.push_back({(row ? "R" : "C") + std::to_string(p), 1, row ? 2 : 1});
            (row ? rows : columns).push_back(p);
        }
        test::set_cohort(people);
        row_of = [m](std::int64_t r, double *scratch) {
            for (std::int64_t c = 0; c < m; ++c) 
                scratch[c] = static_cast<double>(r % 3 - 1) * static_cast<double>(r * 1000 + c) + 0.25;
            return static_cast<const double *>(scratch);
        };
    }
};

TEST(StreamedDigest, IsTheSha256OfTheFileHoweverItWasWritten) {
    scratch_dir dir;
    test::use_output_dir(dir, "sd01", 6);
    const distance_cohort cohort(37, 23);
    const std::string path = dir.file("distance_sd01 .matrix");
    using writing = std::function<void(output_file &)>;
    const writing own_buffer = [](output_file &file) {
        // Lines through the file's own buffer, written out past 1 MiB.
        for (int k = 0; k < 3000; ++k) write_line(file, {A, I(6), A}, "test", "line ", k, std::string(500, 'x'));
    };
    const writing blocks = [](output_file &file) {
        // The header through the file's buffer, then blocks of every size
        // from a thread of the writer's own, as the matching step hands them.
        write_line(file, {A}, "test", "header");
        file.flush();
        std::thread([&file] {
            std::size_t first = 0;
            for (const std::size_t count : {1, 2, 40, 3, 117, 1, 9}) {
                const std::string text = lines(count, 11 + count % 5, first);
                first += count;
                EXPECT_EQ(file.write_lines_from(text.data(), text.size()), 0);
            }
        }).join();
    };
    const struct {
        const char *what;
        const char *threads;
        writing write;
    } rows[] = {
        {"the file's own buffer", "1", own_buffer},
        {"blocks from a writer thread", "1", blocks},
        {"distance rows, one thread, batches of 5", "1",
         [&](output_file &file) { matching::write_distance_block(file, cohort.rows, cohort.columns, cohort.row_of, 5); }},
        {"distance rows, three threads, batches of 4", "3",
         [&](output_file &file) { matching::write_distance_block(file, cohort.rows, cohort.columns, cohort.row_of, 4); }},
        {"distance rows, seven threads, batches of 6", "7",
         [&](output_file &file) { matching::write_distance_block(file, cohort.rows, cohort.columns, cohort.row_of, 6); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const thread_setting threads(r.threads);
        cli::streamed_file_digest streamed(path);
        {
            const observing o(&streamed);
            output_file file(path, "test");
            r.write(file);
            file.close();
        }
        const auto digest = streamed.digest();
        ASSERT_TRUE(digest.has_value());
        const cli::file_digest read = digest_of(path);
        EXPECT_GT(read.size, 1000u);
        EXPECT_EQ(digest->size, read.size);
        EXPECT_EQ(digest->sha, read.sha);
    }
}

// Each case spoils what the stream saw or the file it saw; the stream then
// gives no digest, and the manifest's digests read the file as it lies.
TEST(StreamedDigest, GivesNoneWhenItCannotVouchForTheFile) {
    scratch_dir dir;
    test::use_output_dir(dir, "sd02", 6);
    const std::string path = dir.file("distance_sd02 .matrix");
    const std::string text = lines(300, 60);
    const auto write_whole = [&](output_file &file) { ASSERT_EQ(file.write_lines_from(text.data(), text.size()), 0); };
    using step = std::function<void(output_file &)>;
    const struct {
        const char *what;
        step during;                      // while the file is open
        std::function<void()> after;      // once it is closed
        const char *followed = nullptr;   // the name the stream follows, when not the file's
    } rows[] = {
        {"a write failed",
         [&](output_file &file) {
             write_whole(file);
             // A file size limit makes the next write fail, as a full disk would.
             rlimit kept{};
             ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
             rlimit cut = kept;
             cut.rlim_cur = text.size() + 10;
             const auto handler = std::signal(SIGXFSZ, SIG_IGN);
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
             EXPECT_NE(file.write_lines_from(text.data(), text.size()), 0);
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
             std::signal(SIGXFSZ, handler);
         },
         [] {}},
        {"opened a second time by the run",
         [&](output_file &file) {
             write_whole(file);
             output_file again(path, "test");
             write_line(again, {A}, "test", "another");
             again.close();
         },
         [] {}},
        {"grown after its close", write_whole, [&] { test::write_file(path, text + "x"); }},
        {"cut after its close", write_whole, [&] { ASSERT_EQ(::truncate(path.c_str(), 100), 0); }},
        {"its times changed after its close", write_whole,
         [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"another file of the same bytes put in its place", write_whole,
         [&] {
             test::write_file(path + ".new", text);
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"removed", write_whole, [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a file of another name", write_whole, [] {}, "distance_sd02 .other"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        cli::streamed_file_digest streamed(r.followed != nullptr ? dir.file(r.followed) : path);
        {
            const observing o(&streamed);
            output_file file(path, "test");
            r.during(file);
            file.close();
        }
        r.after();
        // The stream alone gives nothing ...
        EXPECT_FALSE(streamed.digest().has_value());
        // ... and the manifest's digest of the distance matrix is the file's.
        cli::early_result_digests early(matching_files(dir, "sd02 ", path), &streamed);
        const std::vector<std::optional<cli::file_digest>> &d = early.digests();
        ASSERT_EQ(d.size(), 5u);
        const bool there = ::access(path.c_str(), F_OK) == 0;
        ASSERT_EQ(d[4].has_value(), there);
        if (there) {
            EXPECT_EQ(d[4]->size, digest_of(path).size);
            EXPECT_EQ(d[4]->sha, digest_of(path).sha);
        }
    }
}

// A step that fails while its file is open leaves the file as written, but
// the stream cannot vouch for it: the run ends with the file unfinished.
TEST(StreamedDigest, GivesNoneForAFileThatAFailureLeftUnfinished) {
    scratch_dir dir;
    test::use_output_dir(dir, "sd04", 6);
    const std::string path = dir.file("distance_sd04 .matrix");
    const std::string text = lines(300, 60);
    cli::streamed_file_digest streamed(path);
    std::optional<run_error> e;
    {
        const observing o(&streamed);
        e = test::run_error_of([&] {
            output_file file(path, "test");
            ASSERT_EQ(file.write_lines_from(text.data(), text.size()), 0);
            write_line(file, {A}, "test", "buffered");
            fail("test", "the step failed");
        });
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->problem(), "the step failed");
    EXPECT_FALSE(streamed.digest().has_value());
    EXPECT_EQ(test::read_file(path), text + "buffered\r\n");
}

// With no observer set, a file is written as ever and nobody hears of it;
// a stream that vouches hands the manifest its digest.
TEST(StreamedDigest, OnlyTheObserverSetHearsOfTheFile) {
    scratch_dir dir;
    test::use_output_dir(dir, "sd03", 6);
    const std::string path = dir.file("distance_sd03 .matrix");
    const std::string text = lines(50, 30);
    cli::streamed_file_digest unset(path);
    write_block(path, text);
    EXPECT_EQ(test::read_file(path), text);
    EXPECT_FALSE(unset.digest().has_value());

    cli::streamed_file_digest streamed(path);
    {
        const observing o(&streamed);
        write_block(path, text);
    }
    const auto own = streamed.digest();
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->sha, cli::sha256_hex(text));
    cli::early_result_digests early(matching_files(dir, "sd03 ", path), &streamed);
    const auto &d = early.digests();
    ASSERT_EQ(d.size(), 5u);
    ASSERT_TRUE(d[4].has_value());
    EXPECT_EQ(d[4]->size, text.size());
    EXPECT_EQ(d[4]->sha, cli::sha256_hex(text));
}

// The earlier run's file is cut to nothing once the library opens the file
// before it, and never after the new bytes are written.
TEST(StreamedDigest, TheEarlierFileIsCutWhenTheCueOpens) {
    scratch_dir dir;
    test::use_output_dir(dir, "sd04", 6);
    const std::string path = dir.file("distance_sd04 .matrix");
    const std::string cue = dir.file("eigen_gap_sd04 .txt");
    const std::string earlier = lines(2000, 70);
    const std::string text = lines(30, 20, 7);
    const auto open_cue = [&] {
        output_file file(cue, "test");
        write_line(file, {A}, "test", "vectors");
        file.close();
    };
    {
        // A run that ends after the cue leaves the earlier file empty, not whole.
        test::write_file(path, earlier);
        cli::streamed_file_digest streamed(path, cue);
        {
            const observing o(&streamed);
            open_cue();
        }
        EXPECT_FALSE(streamed.digest().has_value());
        EXPECT_EQ(test::read_file(path), "");
    }
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        test::write_file(path, earlier);
        cli::streamed_file_digest streamed(path, cue);
        {
            const observing o(&streamed);
            open_cue();
            write_block(path, text);
        }
        const auto digest = streamed.digest();
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(digest->sha, cli::sha256_hex(text));
        EXPECT_EQ(test::read_file(path), text);
    }

    // A pipe in the file's place is the library's to open when it writes:
    // the cut neither waits there for a reader nor hands one its end.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread run([&] {
        {
            cli::streamed_file_digest streamed(path, cue);
            const observing o(&streamed);
            open_cue();
        }
        done = true;
    });
    for (int tenth = 0; tenth < 100 && !done; ++tenth) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool waited = !done;
    if (waited) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the opening through
        run.join();
        if (reader >= 0) ::close(reader);
    } else {
        run.join();
    }
    EXPECT_FALSE(waited) << "the cut waited for a reader of the pipe";
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace vdx
