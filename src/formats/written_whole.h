// A file written under a temporary name beside its own and renamed to it
// when whole: a reader never sees half of it, and a write that fails leaves
// the earlier file as it was. Every problem is thrown as Error with a
// message naming the file.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx::formats {

template <class Error>
class written_whole {
public:
    explicit written_whole(const std::string &path) : path_(path) {
        const std::filesystem::path p(path);
        const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        std::string name = (dir / ("." + p.filename().string() + ".partial.XXXXXX")).string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw Error("cannot create a file in the directory of " + path + ": " + std::strerror(errno));
        temporary_ = name;
        // mkstemp makes the file private; the result gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            std::remove(temporary_.c_str());
            throw Error("cannot write " + path);
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~written_whole() {
        if (file_ != nullptr) std::fclose(file_);
        if (!committed_) std::remove(temporary_.c_str());
    }
    written_whole(const written_whole &) = delete;
    written_whole &operator=(const written_whole &) = delete;

    void write(const void *bytes, std::size_t size) {
        if (std::fwrite(bytes, 1, size, file_) != size) throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    // Flushed, closed and renamed over the file's own name.
    void commit() {
        const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
        const int saved = errno;
        const bool close_failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed || close_failed) throw Error("cannot write " + path_ + ": " + std::strerror(saved));
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
            throw Error("cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno));
        committed_ = true;
    }

private:
    std::string path_;
    std::string temporary_;
    std::FILE *file_ = nullptr;
    bool committed_ = false;
};

}  // namespace vdx::formats
