// Work arrays that live for one call of a step. An allocation that cannot
// be satisfied ends the run with status 1, as for the arrays of the state.
#pragma once

#include "run/analysis_state.h"
#include "run/failure.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vdx {

// Zero-filled, allocated like the arrays of the state: the pages of a large
// array cost nothing until they are written.
template <class T>
class local_array {
public:
    local_array(std::int64_t n1, std::int64_t n2, const char *routine, const char *name) {
        allocate_array(array_, n1, n2, sizeof(T), routine, name);
    }
    ~local_array() { release_array(array_); }
    local_array(const local_array &) = delete;
    local_array &operator=(const local_array &) = delete;

    T *data() { return data_of<T>(array_); }
    const T *data() const { return data_of<T>(array_); }

private:
    vdx_array array_{};
};

// A vector of n copies of `value`.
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
