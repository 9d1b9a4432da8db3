/*
 * Scans /proc/meminfo for its MemAvailable line and returns that figure in bytes, or nothing when
 * the scan ends without it.
 */
#include "base/available_memory.h"

#include <fstream>
#include <string>

namespace vdx {

std::optional<std::size_t> available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    std::string rest;
    // Lines of "Name:   value kB".
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        // Drops the unit, which would otherwise be read as the next key.
        std::getline(meminfo, rest);
    }
    return std::nullopt;
}

}  // namespace vdx
