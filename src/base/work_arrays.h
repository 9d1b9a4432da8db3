// Work arrays that live for one call of a step: the one way a step
// allocates its scratch memory. They are allocated like the arrays of the
// state, so an allocation that cannot be satisfied ends the run with
// status 1, naming the routine and the array.
#pragma once

#include "base/analysis_state.h"
#include "base/failure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vdx {

// n1 x n2 elements (n2 = 1 for a vector; negative extents count as 0),
// zero-filled: the pages of a large array cost nothing until they are
// written. Column-major like the arrays of the state.
template <class T>
class work_array {
    static_assert(std::is_trivially_copyable_v<T>, "work arrays hold numbers and fixed texts");

public:
    work_array(std::int64_t n1, std::int64_t n2, routine_name routine, std::string_view name) {
        allocate_array(array_, n1, n2, sizeof(T), routine, name);
    }
    work_array(std::int64_t n, routine_name routine, std::string_view name) : work_array(n, 1, routine, name) {}
    // n elements, each `value`.
    static work_array filled(std::int64_t n, T value, routine_name routine, std::string_view name) {
        work_array a(n, 1, routine, name);
        std::fill(a.begin(), a.end(), value);
        return a;
    }
    ~work_array() { release_array(array_); }
    work_array(work_array &&other) noexcept : array_(std::exchange(other.array_, vdx_array{})) {}
    work_array &operator=(work_array &&other) noexcept {
        std::swap(array_, other.array_);
        return *this;
    }
    work_array(const work_array &) = delete;
    work_array &operator=(const work_array &) = delete;

    T *data() { return data_of<T>(array_); }
    const T *data() const { return data_of<T>(array_); }
    std::size_t size() const { return at(array_.extent[0] * array_.extent[1]); }
    T &operator[](std::size_t i) { return data()[i]; }
    const T &operator[](std::size_t i) const { return data()[i]; }
    T *begin() { return data(); }
    T *end() { return data() + size(); }
    const T *begin() const { return data(); }
    const T *end() const { return data() + size(); }

private:
    vdx_array array_{};
};

}  // namespace vdx
