// Cuts of a merge history into k = 1, 2, 3, ... clusters, one after the
// other, with the labels that hcass_ gives.
//
// Labels: in the cut into k clusters, label 1 is the cluster that holds
// object 1 and label L >= 2 the cluster absorbed at merge n - L + 1. Going
// from k to k + 1 clusters undoes merge s = n - k: the cluster ib(s) leaves
// its parent ia(s) and takes the new label k + 1; every other object keeps
// its label. The objects of cluster ib(s) just before merge s are ib(s) and
// everything it absorbed, all at merges before s: its whole subtree in the
// tree in which each object hangs below the cluster that absorbed it. A
// preorder of that tree makes every subtree one contiguous run, so a split
// costs the size of the part that leaves instead of a pass over the whole
// history (hcass_ spends about n^2 per cut, this about n).
//
// A cluster is identified by its lowest object (hc_ keeps the lower number
// of a merged pair), so the lowest object of the new label is ib(s) and the
// lowest object of every other label stays what it was.
#pragma once

#include "base/work_arrays.h"

#include <cstdint>
#include <span>

namespace vdx {

class tree_cuts {
public:
    // ia, ib: the first n - 1 merges of a valid history of n >= 1 objects
    // (ia(s) < ib(s), every object but 1 absorbed once). Starts at k = 1.
    tree_cuts(std::int32_t n, const std::int32_t *ia, const std::int32_t *ib, routine_name routine);

    std::int32_t clusters() const { return k_; }

    // Moves from k to k + 1 clusters; requires k < n.
    void split_next();

    // labels()[i - 1]: label 1..k of object i.
    std::span<const std::int32_t> labels() const { return {labels_.data(), labels_.size()}; }
    // size(c), lowest(c): members and lowest object of label c, 1 <= c <= k.
    std::int32_t size(std::int32_t c) const { return sizes_[at(c)]; }
    std::int32_t lowest(std::int32_t c) const { return lowest_[at(c)]; }

private:
    std::int32_t n_;
    std::int32_t k_ = 1;
    const std::int32_t *ia_;
    const std::int32_t *ib_;
    work_array<std::int32_t> preorder_;  // objects, each subtree contiguous
    work_array<std::int32_t> first_;     // first_[i]: place of object i in preorder_
    work_array<std::int32_t> extent_;    // extent_[i]: size of the subtree of i
    work_array<std::int32_t> labels_;
    work_array<std::int32_t> sizes_;   // by label, index 0 unused
    work_array<std::int32_t> lowest_;  // by label, index 0 unused
};

}  // namespace vdx
