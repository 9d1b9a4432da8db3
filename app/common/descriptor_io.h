// Writing to a file descriptor the command was given or opened itself.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

namespace vdx::cli {

// The whole of `bytes` to `fd`, again after an interrupted write; false
// when the descriptor took less.
inline bool write_all(int fd, std::string_view bytes) noexcept {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

// An observer of the run must not throw: what cannot be done (no memory)
// is gone, and the run goes on.
template <class F>
void safely(F &&f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace vdx::cli
