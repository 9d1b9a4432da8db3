/*
 * Finds a support file by trying the tree around the running executable first and the source tree
 * named at build time second.
 */
#include "common/installed_files.h"

#include <filesystem>
#include <system_error>

namespace vdx::cli {

std::string shared_file(const std::string &installed, const std::string &in_source) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two parents up: PREFIX/bin/vardelmotrix gives PREFIX.
        const fs::path p = exe.parent_path().parent_path() / "share" / "vardelmotrix" / installed;
        if (fs::exists(p, ec)) return p.string();
    }
    const fs::path source = fs::path(VDX_SOURCE_DIR) / in_source;
    if (fs::exists(source, ec)) return source.string();
    return {};
}

}  // namespace vdx::cli
