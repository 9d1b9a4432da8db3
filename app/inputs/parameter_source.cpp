/*
 * Loads a parameter file into memory in one pass and settles which path the library will open. A
 * regular file keeps its own path; other input is written to a temporary copy once it has been
 * read to its end. The names of the copies are shared with an exit handler that unlinks them.
 */
#include "inputs/parameter_source.h"

#include "common/descriptor_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vdx::cli {
namespace {

std::vector<std::string> copies;

void remove_copies() {
    for (const std::string &c : copies) ::unlink(c.c_str());
}

// The library takes paths of at most 100 characters.
std::string copy_directory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // The limit leaves room for the rest: 60 characters, a slash and the 26 of the file name make
    // 87.
    if (dir.size() > 60) dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}


}  // namespace

std::optional<parameter_source> read_parameter_source(const std::string &path, std::string &problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return parameter_source{{}, path};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    parameter_source s;
    s.library_path = path;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Tested before the append, so `bytes` never exceeds the limit; a file of exactly 16 MiB
        // passes.
        if (s.bytes.size() + static_cast<std::size_t>(r) > max_parameter_file_bytes) {
            ::close(fd);
            problem = "the parameter file " + path + " holds more than " +
                      std::to_string(max_parameter_file_bytes >> 20) +
                      " MiB: it is not a parameter file of nine values";
            return std::nullopt;
        }
        s.bytes.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    if (regular) return s;

    std::string name = copy_directory() + "vardelmotrix-params-XXXXXX";
    const int out = ::mkstemp(name.data());
    if (out < 0) {
        problem = "cannot keep a copy of the parameter file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Registered with the first copy only, so the handler runs once for all of them.
    if (copies.empty()) std::atexit(remove_copies);
    // Noted before the write, so that a copy whose writing fails is removed at exit too.
    copies.push_back(name);
    const bool written = write_all(out, s.bytes);
    if (::close(out) != 0 || !written) {
        problem = "cannot keep a copy of the parameter file " + path + " in " + name;
        return std::nullopt;
    }
    s.library_path = name;
    return s;
}

}  // namespace vdx::cli
