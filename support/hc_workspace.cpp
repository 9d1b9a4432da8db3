/*
 * Runs hc_ on arrays that one object owns, and builds a merge history by a plain search that keeps
 * no neighbour list. The search fills a full matrix of squared distances, then n - 1 times merges
 * the closest live pair and updates the survivor's row and column. Object numbers are 0-based
 * inside it and 1-based in the result.
 */
#include "hc_workspace.h"

#include "vardelmotrix.h"

#include <limits>

namespace vdx::test {

// Members initialise in declaration order, so n and len are set before the vectors sized by them.
// Four objects give len = 4 * 3 / 2 = 6 pairs.
hc_workspace::hc_workspace(std::int32_t n_objects, std::int32_t variables)
    : n(n_objects),
      m(variables),
      len(n_objects * (n_objects - 1) / 2),
      ia(static_cast<std::size_t>(n)),
      ib(static_cast<std::size_t>(n)),
      nn(static_cast<std::size_t>(n)),
      flag(static_cast<std::size_t>(n)),
      crit(static_cast<std::size_t>(n)),
      membr(static_cast<std::size_t>(n)),
      disnn(static_cast<std::size_t>(n)),
      diss(static_cast<std::size_t>(len)) {}

void hc_workspace::run(const double *data, std::int32_t iopt) {
    hc_(&n, &m, &len, &iopt, data, ia.data(), ib.data(), crit.data(), membr.data(), nn.data(), disnn.data(),
        flag.data(), diss.data());
}

plain_history full_search_history(const std::vector<double> &data, std::int32_t n, std::int32_t m, std::int32_t iopt) {
    const auto nz = static_cast<std::size_t>(n);
    std::vector<std::vector<double>> d(nz, std::vector<double>(nz, 0.0));
    for (std::size_t i = 0; i < nz; ++i)
        for (std::size_t j = i + 1; j < nz; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < static_cast<std::size_t>(m); ++k) {
                const double diff = data[i + nz * k] - data[j + nz * k];
                sum += diff * diff;
            }
            // Half the squared distance is what merging two single objects adds to the
            // within-cluster sum of squares: points 2 apart give 4 * 0.5 = 2.
            if (iopt == 1) sum *= 0.5;
            d[i][j] = d[j][i] = sum;
        }
    std::vector<bool> live(nz, true);
    std::vector<double> size(nz, 1.0);
    plain_history h;
    for (std::size_t s = 1; s < nz; ++s) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0, bj = 0;
        for (std::size_t i = 0; i < nz; ++i)
            for (std::size_t j = i + 1; j < nz; ++j)
                if (live[i] && live[j] && d[i][j] < best) {
                    best = d[i][j];
                    bi = i;
                    bj = j;
                }
        h.ia.push_back(static_cast<std::int32_t>(bi + 1));
        h.ib.push_back(static_cast<std::int32_t>(bj + 1));
        h.crit.push_back(best);
        // Cleared before the update loop, so that k == bj is skipped and d[bi][bj] keeps its value
        // for every k.
        live[bj] = false;
        for (std::size_t k = 0; k < nz; ++k) {
            if (!live[k] || k == bi) continue;
            const double dik = d[bi][k], djk = d[bj][k], dij = d[bi][bj];
            const double ni = size[bi], nj = size[bj], nk = size[k];
            double v = dik;
            // For three single objects with dik 4, djk 6 and dij 2: (8 + 12 - 2) / 3 = 6.
            if (iopt == 1) v = ((ni + nk) * dik + (nj + nk) * djk - nk * dij) / (nj + ni + nk);
            if (iopt == 2) v = djk < dik ? djk : dik;
            if (iopt == 3) v = djk > dik ? djk : dik;
            if (iopt == 4) v = (ni * dik + nj * djk) / (nj + ni);
            if (iopt == 5) v = 0.5 * dik + 0.5 * djk;
            d[bi][k] = d[k][bi] = v;
        }
        // Grown last, because the formulas need the sizes from before the merge.
        size[bi] += size[bj];
    }
    return h;
}


}  // namespace vdx::test
