/*
 * Turns values and a layout into lines of characters, bound for a file or for the log line buffer.
 * A line_composer finds the field for a value, asks its sink for room with space(), renders
 * straight into that memory and reports the length with advance(), so the two calls must come in
 * pairs. output_file collects bytes and writes them in blocks at the threshold, on flush() or on
 * close(), while wline_sink fills the shared state::wline with a single line. Destructors compare
 * counts of exceptions in flight to tell a normal end from a failure.
 */
#include "text/text_output.h"

#include "base/run_events.h"

#include "base/analysis_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace vdx {
namespace {

constexpr std::size_t max_file_line = output_file::max_line;
constexpr std::size_t flush_threshold = std::size_t{1} << 20;

// The numbers follow the order of line_composer::value_type, so reordering that enum would make
// the error messages name the wrong types.
const char *type_name(int t) {
    switch (t) {
    case 0: return "CHARACTER";
    case 1: return "INTEGER";
    default: return "REAL";
    }
}

std::size_t max_chars(const field &f, std::size_t text_size) {
    switch (f.kind) {
    case field_kind::text: return text_size;
    default: return f.width > 0 ? static_cast<std::size_t>(f.width) : 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- composer

line_composer::line_composer(line_sink &target, layout l, routine_name routine)
    : target_(target), layout_(l), routine_(routine), uncaught_at_start_(std::uncaught_exceptions()) {}

// Comparing with the count at the start, not with zero, lets a statement begun while an older
// exception is unwinding still finish normally.
line_composer::~line_composer() {
    // A statement that a failure cut short stays as the failure left it: the
    // flush writes what was composed, with no blanks or line end after it.
    if (!finished_ && std::uncaught_exceptions() <= uncaught_at_start_) finish();
}

// An entry whose repeats are used up is passed only on the next call. With {I(4), {2, X(3)}, A},
// the call after the integer steps past I(4), writes three blanks twice and stops at A without
// using it.
void line_composer::emit_blanks_to_next_value_field() {
    while (entry_ < layout_.size()) {
        const layout_entry &e = layout_[entry_];
        if (repeat_ >= e.repeat) {
            ++entry_;
            repeat_ = 0;
            continue;
        }
        if (e.f.takes_value()) return;
        const std::size_t n = e.f.width > 0 ? static_cast<std::size_t>(e.f.width) : 0;
        char *out = target_.space(n);
        std::memset(out, ' ', n);
        wrote(out, n);
        line_open_ = true;
        ++repeat_;
    }
}

const field &line_composer::next_value_field(value_type t) {
    emit_blanks_to_next_value_field();
    if (entry_ >= layout_.size()) {
        // Values remain after the layout's last field: a new line with the
        // layout again.
        target_.end_line(true);
        // The new line is empty, so a separated value in its first column needs no blank of its
        // own.
        after_blank_ = true;
        entry_ = 0;
        repeat_ = 0;
        emit_blanks_to_next_value_field();
        // Being at the end again after a restart means the layout is empty or has only blanks;
        // indexing it below would run past its end.
        if (entry_ >= layout_.size()) fail(routine_, target_.target_name(), "layout has no value field");
    }
    const field &f = layout_[entry_].f;
    ++repeat_;
    // Counted before the kind check, so the message numbers items from 1.
    ++item_;
    line_open_ = true;
    const bool text_field = f.kind == field_kind::text || f.kind == field_kind::text_width;
    const bool int_field = f.kind == field_kind::integer;
    const bool ok = (t == value_type::text && text_field) || (t == value_type::integer && int_field) ||
                    (t == value_type::real && (f.kind == field_kind::fixed || f.kind == field_kind::scientific));
    if (!ok) {
        const int want = text_field ? 0 : int_field ? 1 : 2;
        fail(routine_, target_.target_name(),
             message("Expected ", type_name(want), " for item ", item_, " in formatted transfer, got ",
                     type_name(static_cast<int>(t))));
    }
    return f;
}

line_composer &line_composer::operator<<(std::string_view text) {
    const field &f = next_value_field(value_type::text);
    char *out = target_.space(max_chars(f, text.size()));
    char *end = f.kind == field_kind::text ? render_text(out, text) : render_text_width(out, text, f.width);
    wrote(out, static_cast<std::size_t>(end - out));
    return *this;
}

line_composer &line_composer::operator<<(std::int32_t value) {
    const field &f = next_value_field(value_type::integer);
    char *out = target_.space(max_chars(f, 0));
    wrote(out, static_cast<std::size_t>(render_integer(out, value, f.width) - out));
    return *this;
}

line_composer &line_composer::operator<<(separated value) {
    const field &f = next_value_field(value_type::integer);
    // A blank, a sign and the ten digits of the widest 4-byte integer.
    constexpr std::size_t widest = 12;
    // The replacement below may be wider than the field, so room is asked for the longer of the
    // two.
    char *out = target_.space(std::max(max_chars(f, 0), widest));
    char *end = render_integer(out, value.value, f.width);
    // A first column that is not blank means a full field or asterisks. After a "7", the value
    // 12345 in I(5) becomes " 12345", six columns, and in I(3) the same text replaces "***".
    if (end > out && out[0] != ' ' && !after_blank_) {
        out[0] = ' ';
        end = std::to_chars(out + 1, out + widest, value.value).ptr;
    }
    wrote(out, static_cast<std::size_t>(end - out));
    return *this;
}

line_composer &line_composer::operator<<(double value) {
    const field &f = next_value_field(value_type::real);
    char *out = target_.space(max_chars(f, 0));
    char *end = f.kind == field_kind::fixed ? render_fixed(out, value, f.width, f.digits)
                                            : render_scientific(out, value, f.width, f.digits);
    wrote(out, static_cast<std::size_t>(end - out));
    return *this;
}

void line_composer::wrote(const char *out, std::size_t used) {
    target_.advance(used);
    // Empty output leaves the flag alone, because the line's last character has not changed.
    if (used > 0) after_blank_ = out[used - 1] == ' ';
}

void line_composer::finish() {
    if (finished_) return;
    // Set before the work, so that a failure below cannot lead to the line being ended a second
    // time.
    finished_ = true;
    // Blank fields up to the first value field without a value still belong
    // to the line.
    emit_blanks_to_next_value_field();
    target_.end_line(false);
}

// ------------------------------------------------------------- output file

output_file::output_file(std::string_view name, routine_name routine)
    : name_(trim_trailing_blanks(name)), routine_(routine), uncaught_at_open_(std::uncaught_exceptions()) {
    if (name_.size() > max_file_name_length || name_.empty()) {
        fail(routine_, name_, "cannot open file for writing: No such file or directory");
    }
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        fail(routine_, name_, message("cannot open file for writing: ", std::strerror(errno)));
    }
    // The threshold is checked only when lines end, so the extra 4096 bytes let a moderately long
    // line cross it without growing the buffer.
    buffer_.resize(flush_threshold + 4096);
    if (output_observer *observer = installed_output_observer()) stream_ = observer->opened(name_, fd_);
}

output_file::~output_file() {
    // Destroyed by a failure on its way to the boundary: the file keeps what
    // was written and is flushed as the boundary would have flushed it, not
    // closed whole.
    if (std::uncaught_exceptions() > uncaught_at_open_) flush_before_exit();
    else if (fd_ >= 0) close();
}

bool output_file::is_open() const { return fd_ >= 0; }

// write() may take only part of the block, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted.
int output_file::write_lines_from(const char *data, std::size_t size) noexcept {
    const char *const block = data;
    const std::size_t block_size = size;
    while (size > 0) {
        const ssize_t w = ::write(fd_, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Saved at once, since the calls made by abandon_stream() may change errno.
            const int error = errno;
            abandon_stream();
            return error;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    // Reached only when the whole block was written, so a block that failed midway is neither
    // shown to the stream nor counted.
    if (stream_ != nullptr && block_size > 0) stream_->wrote(block, block_size);
    written_ += static_cast<std::int64_t>(block_size);
    return 0;
}

void output_file::abandon_stream() noexcept {
    if (stream_ == nullptr) return;
    stream_->abandoned();
    // Cleared so that a second call does nothing: after a failed write, both write_lines_from()
    // and fail_write() come here.
    stream_ = nullptr;
}

void output_file::write_out() {
    const int err = write_lines_from(buffer_.data(), size_);
    size_ = 0;
    line_start_ = 0;
    if (err != 0) fail_write(err);
}

void output_file::fail_write(int error) {
    abandon_stream();
    size_ = 0;
    line_start_ = 0;
    ::close(fd_);
    // Marks the file closed before fail() raises the error, so the destructor and
    // flush_before_exit() leave the descriptor alone.
    fd_ = -1;
    fail(routine_, name_, message("write failed: ", std::strerror(error)));
}

void output_file::close() {
    if (fd_ < 0) return;
    write_out();
    const int fd = fd_;
    // Cleared before ::close(), so that no later path closes the same number again, which might by
    // then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        abandon_stream();
        fail(routine_, name_, message("close failed: ", std::strerror(error)));
    }
    if (stream_ != nullptr) {
        stream_->closed();
        stream_ = nullptr;
    }
    // Observers hear of the file only after a successful close, when written_ is its final count.
    events::tell([this](run_observer &o) { o.file_closed(file_event{name_, written_}); });
}

void output_file::flush() {
    if (fd_ >= 0) write_out();
}

char *output_file::space(std::size_t n) {
    // Growing may move the buffer, which makes pointers from earlier space() calls invalid. At
    // least doubling keeps the copying rare for long lines.
    if (buffer_.size() < size_ + n) buffer_.resize(std::max(size_ + n, 2 * buffer_.size()));
    return buffer_.data() + size_;
}

void output_file::advance(std::size_t used) { size_ += used; }

void output_file::advance_lines(std::size_t used) {
    size_ += used;
    line_start_ = size_;
    if (size_ >= flush_threshold) write_out();
}

void output_file::end_line(bool) {
    // Checked before CR LF is added, so a line of exactly max_line characters passes.
    if (size_ - line_start_ > max_file_line) fail(routine_, name_, "End of record");
    char *out = space(2);
    out[0] = '\r';
    out[1] = '\n';
    size_ += 2;
    line_start_ = size_;
    if (size_ >= flush_threshold) write_out();
}

// Runs while a failure is already under way, so it writes directly instead of through write_out(),
// which could raise another. A write error here just ends the loop.
void output_file::flush_before_exit() noexcept {
    if (fd_ < 0) return;
    abandon_stream();
    const char *p = buffer_.data();
    std::size_t left = size_;
    while (left > 0) {
        const ssize_t w = ::write(fd_, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    size_ = 0;
    ::close(fd_);
    fd_ = -1;
}

// --------------------------------------------------------- log line buffer

wline_sink::wline_sink(routine_name routine) : routine_(routine) {
    // Later fields overwrite these blanks from the left, so whatever the statement does not reach
    // is already blank.
    std::memset(state::wline, ' ', wline_length);
}

char *wline_sink::space(std::size_t n) {
    // Fields render at most their width; keep a scratch area so an
    // overlong field is detected in advance() without writing past wline.
    static char scratch[wline_length + 1024];
    pending_ = n;
    if (used_ + n <= wline_length) return state::wline + used_;
    // An A field is as long as its text, so a text larger than the scratch area has to fail before
    // it is rendered.
    if (n > sizeof scratch) fail(routine_, "log line buffer", "End of record");
    return scratch;
}

void wline_sink::advance(std::size_t used) {
    if (used_ + used > wline_length) fail(routine_, "log line buffer", "End of record");
    used_ += used;
    pending_ = 0;
}

void wline_sink::end_line(bool another_follows) {
    // The buffer holds one line, so a layout that starts again is an error. A normal end needs no
    // work, as the constructor has already blanked the rest.
    if (another_follows) fail(routine_, "log line buffer", "End of record");
}

void write_stdout_text(std::string_view text) {
    std::fputc(' ', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\r\n", stdout);
    // Flushed so that a program reading the output through a pipe gets the text at once.
    std::fflush(stdout);
}

}  // namespace vdx
