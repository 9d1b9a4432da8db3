// The memory the system could give this process now without swapping:
// MemAvailable of /proc/meminfo. Compiled into the command too, which
// sizes its runs by it.
#pragma once

#include <cstddef>
#include <optional>

namespace vdx {

// In bytes; nothing where the system does not say.
std::optional<std::size_t> available_memory();

}  // namespace vdx
