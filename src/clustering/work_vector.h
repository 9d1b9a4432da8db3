// Local work arrays of the clustering steps. An allocation that cannot be
// satisfied ends the run with status 1, as for the arrays of the state.
#pragma once

#include "run/failure.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vdx {

template <class T>
std::vector<T> make_work_vector(std::int64_t n, T value, std::string_view routine,
                                std::string_view name) {
    const std::int64_t size = n < 0 ? 0 : n;
    try {
        return std::vector<T>(static_cast<std::size_t>(size), value);
    } catch (const std::bad_alloc &) {
        fail_out_of_memory(routine, name, static_cast<std::uint64_t>(size), 1, sizeof(T));
    } catch (const std::length_error &) {
        fail_out_of_memory(routine, name, static_cast<std::uint64_t>(size), 1, sizeof(T));
    }
}

}  // namespace vdx
