// The free-form reader of a file: the file held whole in memory
// (file_buffer), and the first fault ending the run with its message.
#include "formats/free_form_reader.h"

#include "base/analysis_state.h"
#include "base/failure.h"
#include "formats/file_buffer.h"
#include "formats/free_form_reader_impl.h"

#include <memory>
#include <string>
#include <utility>

namespace vdx {
namespace {

// Gives the reader a named file as its data and a fault sink that ends the run. file_reader builds
// both parts: file_bytes passes the held_bytes calls on to the file_buffer it owns, and
// failing_faults turns what the reader reports into a call of fail. Both then belong to the
// reader's state, so they live as long as the reader does.
class file_bytes final : public held_bytes {
public:
    file_bytes(const std::string &name, routine_name routine) : file_(name, routine) {}
    const char *begin() const override { return file_.begin(); }
    const char *end() const override { return file_.end(); }
    std::size_t size() const override { return file_.size(); }
    bool is_regular_file() const override { return file_.is_regular_file(); }
    bool contains_any_of(std::string_view chars) const override { return file_.contains_any_of(chars); }
    void release_before(const char *reading_at) override { file_.release_before(reading_at); }
    void close() override { file_.close(); }

private:
    file_buffer file_;
};

// Every fault ends the run naming the routine, the file and the line.
class failing_faults final : public read_faults {
public:
    failing_faults(routine_name routine, std::string name) : routine_(routine), name_(std::move(name)) {}

    void found(const read_fault &f) override {
        // No case needs a break: at() and fail do not return, so control cannot fall into the next
        // case. A misuse is reported with its own text and without a line.
        switch (f.what) {
        case read_fault::kind::bad_integer: at(f.line, message("Bad integer for item ", f.item, " in list input"));
        case read_fault::kind::integer_overflow: at(f.line, message("Integer overflow while reading item ", f.item));
        case read_fault::kind::bad_real: at(f.line, message("Bad real number in item ", f.item, " of list input"));
        case read_fault::kind::bad_repeat_count:
            at(f.line, message("Bad repeat count in item ", f.item, " of list input"));
        case read_fault::kind::end_of_file: at(f.line, "End of file");
        case read_fault::kind::misuse: fail(routine_, name_, f.text);
        }
    }

private:
    [[noreturn]] void at(long line, std::string_view problem) const { fail(routine_, name_, problem, line); }

    std::string routine_;
    std::string name_;
};

std::unique_ptr<free_form_reader::impl> file_reader(std::string name, routine_name routine) {
    auto sink = std::make_unique<failing_faults>(routine, name);
    auto bytes = std::make_unique<file_bytes>(name, routine);
    // The name is moved only here, after the sink and the bytes have taken theirs. The state gets
    // the sink by reference; handing over the unique_ptr afterwards does not move the object, so
    // that reference stays good.
    auto state = std::make_unique<free_form_reader::impl>(std::move(name), std::move(bytes), *sink);
    state->own_sink = std::move(sink);
    return state;
}

}  // namespace

free_form_reader::free_form_reader(std::string_view name, routine_name routine)
    : free_form_reader(file_reader(std::string(trim_trailing_blanks(name)), routine)) {}

}  // namespace vdx
