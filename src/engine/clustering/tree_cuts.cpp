/*
 * The constructor turns the merge history into a tree, lays its objects out in preorder and
 * records where each subtree starts and how many objects it holds, failing when the merges do not
 * reach every object exactly once. Each call of split_next then relabels one such run and moves
 * its size from the old label to the new one. The merge arrays are not copied and are read again
 * at each split, so the caller must keep them alive and unchanged.
 */
#include "engine/clustering/tree_cuts.h"

#include "base/failure.h"

#include <algorithm>
#include <cstddef>

namespace vdx {

tree_cuts::tree_cuts(std::int32_t n, const std::int32_t *ia, const std::int32_t *ib, routine_name routine)
    : n_(n),
      ia_(ia),
      ib_(ib),
      preorder_(n, routine, "preorder"),
      first_(work_array<std::int32_t>::filled(n + 1, -1, routine, "first")),
      extent_(work_array<std::int32_t>::filled(n + 1, 1, routine, "extent")),
      labels_(work_array<std::int32_t>::filled(n, 1, routine, "labels")),
      sizes_(n + 1, routine, "sizes"),
      lowest_(n + 1, routine, "lowest") {
    const std::int64_t m = n + 1;
    // Children of each object in one block: child_start_[i] .. child_start_[i + 1].
    work_array<std::int32_t> child_start(m + 1, routine, "child_start");
    work_array<std::int32_t> children(m, routine, "children");
    for (std::int32_t s = 0; s < n - 1; ++s) {
        const std::int32_t a = ia_[s];
        const std::int32_t b = ib_[s];
        if (a < 1 || b <= a || b > n) fail(routine, "the merge history is not valid");
        // Counting one slot late lets the running sum below turn counts into start offsets. With n
        // = 4 and merges (1,2), (3,4), (1,3), the children of object 1 take places 0 and 1 and the
        // child of object 3 takes place 2.
        ++child_start[at(a) + 1];
    }
    for (std::int32_t i = 1; i <= n; ++i) child_start[at(i) + 1] += child_start[at(i)];
    {
        work_array<std::int32_t> fill(m + 1, routine, "fill");
        std::copy(child_start.begin(), child_start.end(), fill.begin());
        for (std::int32_t s = 0; s < n - 1; ++s) children[at(fill[at(ia_[s])]++)] = ib_[s];
    }

    // Preorder from object 1, the one object never absorbed.
    work_array<std::int32_t> stack(n, routine, "stack");
    std::size_t top = 0;
    std::int32_t placed = 0;
    if (n >= 1) stack[top++] = 1;
    while (top > 0) {
        const std::int32_t v = stack[--top];
        // A second visit means an object was absorbed twice. Stopping before its children are
        // pushed again also keeps the pushes within the n places of the stack.
        if (first_[at(v)] >= 0) fail(routine, "the merge history is not valid");
        first_[at(v)] = placed;
        preorder_[at(placed++)] = v;
        for (std::int32_t c = child_start[at(v)]; c < child_start[at(v) + 1]; ++c) {
            stack[top++] = children[at(c)];
        }
    }
    if (placed != n) fail(routine, "the merge history is not valid");
    // Children follow their parent in preorder, so summing backwards sees
    // every subtree complete before it is added to its parent.
    work_array<std::int32_t> parent(m, routine, "parent");
    for (std::int32_t s = 0; s < n - 1; ++s) parent[at(ib_[s])] = ia_[s];
    // Place 0 is left out because it holds object 1, which has no parent.
    for (std::int32_t t = n - 1; t >= 1; --t) {
        const std::int32_t v = preorder_[at(t)];
        extent_[at(parent[at(v)])] += extent_[at(v)];
    }

    if (n >= 1) {
        sizes_[1] = n;
        lowest_[1] = 1;
    }
}

void tree_cuts::split_next() {
    const std::int32_t b = ib_[n_ - k_ - 1];
    // Read before the loop below overwrites it: until then b still carries the label of the
    // cluster it leaves.
    const std::int32_t parent_label = labels_[at(b - 1)];
    const std::int32_t label = k_ + 1;
    const std::int32_t begin = first_[at(b)];
    const std::int32_t end = begin + extent_[at(b)];
    for (std::int32_t t = begin; t < end; ++t) labels_[at(preorder_[at(t)] - 1)] = label;
    sizes_[at(label)] = extent_[at(b)];
    sizes_[at(parent_label)] -= extent_[at(b)];
    lowest_[at(label)] = b;
    k_ = label;
}

}  // namespace vdx
