// A fuzz input as a file that the readers can open: one private directory
// per process, one input file in it, rewritten for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vdx_fuzz {

inline const std::string &scratch_directory() {
    static const std::string dir = [] {
        // Under TMPDIR when it is set, so that CI can clear them away.
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vdx-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return tmpl + "/";
    }();
    return dir;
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
