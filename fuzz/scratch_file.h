// A fuzz input as a file that the readers can open: one private directory
// per process under /tmp, one input file in it, rewritten for every input.
// /tmp keeps the names short (the MMp path has room for 50 characters); the
// directory is removed when the process exits normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vdx_fuzz {

inline const std::string &scratch_directory() {
    struct directory {
        std::string path;
        directory() {
            char tmpl[] = "/tmp/vdx-fuzz-XXXXXX";
            if (mkdtemp(tmpl) == nullptr) std::abort();
            path = std::string(tmpl) + "/";
        }
        ~directory() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const directory dir;
    return dir.path;
}

inline std::string write_input(const char *name, const std::uint8_t *data, std::size_t size) {
    const std::string path = scratch_directory() + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace vdx_fuzz
