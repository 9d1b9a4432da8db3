// How a program built with the library may follow a result file from its
// opening to its close: every byte written, with no failed write, and the
// file closed whole, e.g. to hash the distance matrix and start its
// write-out to the disk the moment it is closed rather than once the run
// has returned.
//
// The program defines output_file_observer and sets it before it calls the
// library; the library only declares it (weakly), so it adds nothing to the
// library's exported names. A host that loads the library (R, Python, C)
// defines none: then no file is followed, and writing makes no call, no copy
// and no thread beyond what it always does.
#pragma once

#include <cstddef>
#include <string>

namespace vdx {

// Follows one result file from its opening to its close. The calls come in
// the file's order from whichever thread writes it, one at a time; they must
// not end the run, nor touch the file.
class output_stream {
public:
    // `size` bytes from `data` were written, all of them, right after the
    // bytes of the calls before. `data` is the writer's and is reused once
    // the call returns.
    virtual void wrote(const char *data, std::size_t size) noexcept = 0;
    // A write failed, or the run ends with the file unfinished: what was
    // seen is not the file's content. No call follows.
    virtual void abandoned() noexcept = 0;
    // Every byte was written and the file closed without error. No call
    // follows.
    virtual void closed() noexcept = 0;

protected:
    ~output_stream() = default;
};

class output_observer {
public:
    // The result file `path` (as the library names it to the system) was
    // just opened for writing, created or cut to nothing, as `fd`: returns
    // the stream that follows its bytes, or nullptr to leave it alone. `fd`
    // stays the library's, which closes it.
    virtual output_stream *opened(const std::string &path, int fd) noexcept = 0;

protected:
    ~output_observer() = default;
};

// Defined by the program that runs the library, nowhere else.
extern output_observer *output_file_observer __attribute__((weak, visibility("default")));

// The observer the program set; nullptr when it set none or defines none.
inline output_observer *installed_output_observer() noexcept {
    return &output_file_observer != nullptr ? output_file_observer : nullptr;
}

}  // namespace vdx
