// Composing lines by a layout, result files, and the log line buffer.
//
// Composition rules (applied by line_composer, whatever the target):
//  - fields are taken in order; a value field takes the next value, an nX
//    field appends its blanks;
//  - a line ends at the first value field that finds no value left (fields
//    after it produce nothing, no padding);
//  - when the layout's last field has been used and values remain, the line
//    ends and a new one starts with the layout again;
//  - a value of the wrong kind for its field ends the run with
//    "Expected %s for item %d in formatted transfer, got %s";
//  - the log line buffer holds one line of 500 characters: more, or a second
//    line, ends the run with "End of record"; a file line may hold at most
//    2^30 characters before its CR LF.
// Every file line ends with CR LF. Nothing here allocates per line or field
// once a file's buffer exists.
#pragma once

#include "base/failure.h"
#include "text/output_observer.h"
#include "text/text_field.h"
#include "base/exported.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vdx {

// Where composed characters go: one line at a time.
class line_sink {
public:
    // Room for n more characters of the current line; returns where to write.
    virtual char *space(std::size_t n) = 0;
    // The first `used` characters of the last space() were written.
    virtual void advance(std::size_t used) = 0;
    // The current line is complete; `another_follows` when the layout starts
    // again for remaining values.
    virtual void end_line(bool another_follows) = 0;
    // Names the target in error messages (file name, or the log buffer).
    virtual std::string_view target_name() const = 0;

protected:
    ~line_sink() = default;
};

// An integer for an I field that must stay a column of its own: a value
// that fills its field (or is too wide for it) right after a character that
// is not a blank gets one blank and all its digits instead, so that readers
// that split on blanks still see it apart from the value before. A value
// with a blank in front of it renders as the field does.
struct separated {
    std::int32_t value;
};

// Feeds values, one at a time, through a layout into a sink. The statement
// ends with finish() (or the destructor).
class line_composer {
public:
    line_composer(line_sink &target, layout l, routine_name routine);
    ~line_composer();
    line_composer(const line_composer &) = delete;
    line_composer &operator=(const line_composer &) = delete;

    line_composer &operator<<(std::string_view text);
    template <std::size_t N>
    line_composer &operator<<(const char (&literal)[N]) {
        return *this << std::string_view(literal, N - 1);
    }
    // Fixed-length texts of the state are not terminated: pass them as
    // std::string_view(text, length) (see vdx::view).
    template <std::size_t N>
    line_composer &operator<<(char (&)[N]) = delete;
    line_composer &operator<<(std::int32_t value);
    line_composer &operator<<(double value);
    line_composer &operator<<(separated value);

    void finish();

private:
    enum class value_type : std::uint8_t { text, integer, real };
    // Emits blank fields up to the next value field (or the layout's end)
    // and returns that field; wraps to a new line when values remain.
    const field &next_value_field(value_type t);
    void emit_blanks_to_next_value_field();
    // The last `used` characters at `out` were written to the line.
    void wrote(const char *out, std::size_t used);

    line_sink &target_;
    layout layout_;
    routine_name routine_;
    std::size_t entry_ = 0;      // current layout entry
    std::int32_t repeat_ = 0;    // fields of it already used
    std::int32_t item_ = 0;      // values taken, for error messages
    bool line_open_ = false;
    bool after_blank_ = true;    // the line is empty or its last character is a blank
    bool finished_ = false;
    int uncaught_at_start_;      // exceptions in flight when the statement began
};

// A result file: created, or replaced when it exists. The name's trailing
// blanks are dropped, inner blanks kept; a name over 259 characters fails as
// a missing file does. Writes are buffered; a write that fails (full disk,
// ...) ends the run naming the file. When the program running the library
// set an output observer, the file's bytes are shown to the stream it gives
// for the file, as each block is written.
class output_file final : public line_sink, private flush_on_failure {
public:
    output_file(std::string_view name, routine_name routine);
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Flushes and closes; an error ends the run.
    void close();
    // Writes out every complete line written so far; an error ends the run.
    void flush();
    bool is_open() const;
    const std::string &name() const { return name_; }

    char *space(std::size_t n) override;
    void advance(std::size_t used) override;
    void end_line(bool another_follows) override;
    std::string_view target_name() const override { return name_; }

    // The most characters of a line before its CR LF.
    static constexpr std::size_t max_line = std::size_t{1} << 30;
    // The `used` characters from the last space() are whole lines, each
    // with its CR LF and none longer than max_line (the writer checked);
    // written out as end_line() would.
    void advance_lines(std::size_t used);

    // For a writer that renders whole lines into buffers of its own on
    // worker threads and hands each buffer over while it renders the next:
    // writes `size` characters of whole lines (as advance_lines() takes
    // them) after everything written so far, which must include the
    // buffer's last line (flush() first). Never ends the run: returns 0, or
    // the errno of the write that failed, so that a thread of its own may
    // call it while nothing else touches the file; the calling thread then
    // ends the run with fail_write().
    int write_lines_from(const char *data, std::size_t size) noexcept;
    // Ends the run for a write that failed with `error`, as a failed write
    // of the buffer does.
    [[noreturn]] void fail_write(int error);

private:
    void flush_before_exit() noexcept override;
    void write_out();
    // The stream learns that the file will not be whole, and hears no more.
    void abandon_stream() noexcept;

    std::string name_;
    std::string routine_;
    int fd_ = -1;
    std::vector<char> buffer_;  // pending bytes [0, size_), flushed in large blocks
    std::size_t size_ = 0;
    std::size_t line_start_ = 0;
    output_stream *stream_ = nullptr;  // from the observer, while the file is open
    std::int64_t written_ = 0;         // bytes written so far
    int uncaught_at_open_;             // exceptions in flight when it was opened
};

// Composes one statement into `file`.
template <class... V>
void write_line(output_file &file, std::initializer_list<layout_entry> l, routine_name routine,
                const V &...values) {
    line_composer c(file, layout(l.begin(), l.size()), routine);
    ((c << values), ...);
    c.finish();
}

// ---- the run log (log line buffer wline + writeline_) ----

// prefix + ext (all 5 characters) + suffix: a result file's name as the
// log names it.
std::string result_file_name(std::string_view prefix, std::string_view suffix);
// data_dir(1:l_dir) + result_file_name(prefix, suffix): where it is written.
std::string output_file_name(std::string_view prefix, std::string_view suffix);

// "VDX_log_" + ext + ".txt": opened for writing, replaced when it exists.
void open_run_log(routine_name routine);
void close_run_log();
bool run_log_is_open();

// Composes one statement into wline (the whole buffer: text then blanks)
// and calls writeline_. Errors name `routine`.
template <class... V>
void log_line(routine_name routine, std::initializer_list<layout_entry> l, const V &...values);
// Writes wline to the run log, as writeline_ does; the step of writeline_.
void write_wline();
// A blank composition, then writeline_.
void log_blank();
// A composition of one text (layout A), then writeline_.
void log_text(routine_name routine, std::string_view text);

// The sink that composes into wline.
class wline_sink final : public line_sink {
public:
    // Blanks the whole buffer. `routine` is named when the composition
    // does not fit.
    explicit wline_sink(routine_name routine = "writeline");
    char *space(std::size_t n) override;
    void advance(std::size_t used) override;
    void end_line(bool another_follows) override;
    std::string_view target_name() const override { return "log line buffer"; }

private:
    routine_name routine_;
    std::size_t used_ = 0;
    std::size_t pending_ = 0;
};

template <class... V>
void log_line(routine_name routine, std::initializer_list<layout_entry> l, const V &...values) {
    {
        wline_sink sink(routine);
        line_composer c(sink, layout(l.begin(), l.size()), routine);
        ((c << values), ...);
        c.finish();
    }
    write_wline();
}

// Free-form write of a text on standard output: one blank, the text, CR LF.
void write_stdout_text(std::string_view text);

}  // namespace vdx
