// Helpers of the test programs beyond the shared support (scratch.h): CR LF
// lines read with a failure for a bare LF, and the committed fixtures.
#pragma once

#include "scratch.h"
#include "base/failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdx::test {

// Lines of a CR LF file, without their CR LF; fails the test on a bare LF.
std::vector<std::string> read_crlf_lines(const std::string &path);

// Where the committed fixtures live.
std::string data_path(std::string_view name);

// The run_error that f() fails with; nullopt when it returns. Any other
// exception passes through.
template <class F>
std::optional<run_error> run_error_of(F &&f) {
    try {
        std::forward<F>(f)();
    } catch (const run_error &e) {
        return e;
    }
    return std::nullopt;
}

// f() fails with `status` and a message (as the run would end with it) that
// `pattern` matches somewhere, by the rules of the death tests' patterns.
template <class F>
testing::AssertionResult fails_with(F &&f, int status, const std::string &pattern) {
    const std::optional<run_error> e = run_error_of(std::forward<F>(f));
    if (!e) return testing::AssertionFailure() << "returned instead of failing";
    if (e->status() != status) {
        return testing::AssertionFailure() << "status " << e->status() << " instead of " << status << ": "
                                           << e->message_text();
    }
    if (!testing::Value(e->message_text(), testing::ContainsRegex(pattern))) {
        return testing::AssertionFailure() << "message " << e->message_text() << " does not match " << pattern;
    }
    return testing::AssertionSuccess();
}

// Sets (or, with nullptr, unsets) an environment variable while it lives;
// the value before comes back after.
class scoped_env {
public:
    scoped_env(const char *name, const char *value) : name_(name) {
        if (const char *was = std::getenv(name)) before_ = was;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scoped_env() {
        if (before_) setenv(name_, before_->c_str(), 1);
        else unsetenv(name_);
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    const char *name_;
    std::optional<std::string> before_;
};

}  // namespace vdx::test

// The failure of a statement, as EXPECT_EXIT(statement,
// testing::ExitedWithCode(status), pattern) saw it when failing ended the
// process; further text streams into the test's report.
#define EXPECT_RUN_ERROR(statement, status, pattern) \
    EXPECT_TRUE(::vdx::test::fails_with([&] { statement; }, (status), (pattern)))
#define ASSERT_RUN_ERROR(statement, status, pattern) \
    ASSERT_TRUE(::vdx::test::fails_with([&] { statement; }, (status), (pattern)))
