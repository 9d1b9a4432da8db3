// Work arrays that live for one call of a spectral step. They are allocated
// like the arrays of the shared state, so an allocation failure ends the run
// with the same message and status, and released when the call returns.
#pragma once

#include "run/analysis_state.h"

#include <cstdint>

namespace vdx::spectral {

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

}  // namespace vdx::spectral
