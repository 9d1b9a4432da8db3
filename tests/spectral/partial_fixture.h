// What the tests of the fast mode's partial spectrum share: cohorts with
// groups or with a chosen spectrum, the partial spectra the library reports,
// and one decomposition of the whole cohort (eigenvalues, count,
// eigenvectors) with its gap file.
#pragma once

#include "base/exported.h"
#include "engine/spectral/kept_decompositions.h"
#include "spectral_fixture.h"
#include "vardelmotrix_events.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vdx::spectral_test {

class recorded_reports final : public run_observer {
public:
    void partial_spectrum(const partial_spectrum_event &r) noexcept override { reports.push_back(r); }
    std::vector<partial_spectrum_event> reports;
};

// Groups of the cohort: 0.2 + within * [same group] + noise, symmetric and
// positive, the noise a fixed pseudo-random sequence, so that the spectrum
// has one small eigenvalue per group and a spread-out bulk.
inline weight_rows grouped_weights(const std::vector<int> &sizes, double within, double noise, std::uint64_t seed) {
    std::vector<int> group;
    for (std::size_t g = 0; g < sizes.size(); ++g)
        group.insert(group.end(), static_cast<std::size_t>(sizes[g]), static_cast<int>(g));
    const std::size_t n = group.size();
    weight_rows w(n, std::vector<double>(n, 0.0));
    std::uint64_t s = seed;
    const auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            const double v = 0.2 + (group[i] == group[j] ? within : 0.0) + noise * next();
            w[i][j] = v;
            w[j][i] = v;
        }
    }
    return w;
}

// Laplacian with a chosen spectrum: weights n (I - L) for L = Q diag(lambda)
// Q^T with Q the orthonormal cosine basis, whose first vector is constant,
// so every degree is n and the Laplacian the library builds is L.
inline weight_rows weights_with_spectrum(const std::vector<double> &lambda) {
    const std::size_t n = lambda.size();
    const double pi = std::acos(-1.0);
    std::vector<double> q(n * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double scale =
            k == 0 ? std::sqrt(1.0 / static_cast<double>(n)) : std::sqrt(2.0 / static_cast<double>(n));
        for (std::size_t i = 0; i < n; ++i)
            q[i + k * n] = scale * std::cos(pi * static_cast<double>(k) * (static_cast<double>(i) + 0.5) /
                                            static_cast<double>(n));
    }
    weight_rows w(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < n; ++k) s += (1.0 - lambda[k]) * q[i + k * n] * q[j + k * n];
            w[i][j] = static_cast<double>(n) * s;
            w[j][i] = w[i][j];
        }
    }
    return w;
}

struct decomposition {
    std::vector<double> eval;      // after the eigenvalue step
    std::int32_t n_sig = 0;
    std::vector<double> sig_eval;  // after the eigenvector step
    std::vector<double> evec;
    std::vector<std::string> gap_lines;
    std::vector<partial_spectrum_event> reports;
};

// The cohort in the shared state, the library's partial spectra recorded.
class partial_spectrum_state : public spectral_state {
protected:
    void SetUp() override {
        spectral_state::SetUp();
        set_run_observer(&recorder);
    }
    void TearDown() override {
        set_run_observer(nullptr);
        spectral_state::TearDown();
    }

    // The eigenvalue step, the count and the eigenvector step of the whole
    // cohort, at level 2, with the solver mode and crossover given (nullptr:
    // unset).
    decomposition decompose(const char *solver, const char *crossover) {
        const test::scoped_env mode("VDX_SOLVER", solver);
        const test::scoped_env from("VDX_PARTIAL_FROM", crossover);
        spectral::release_kept_decompositions();
        recorder.reports.clear();
        const std::int32_t level = 2;
        decomposition d;
        determine_eigenvalues_(&level);
        d.eval = eval_values();
        std::vector<double> ev = d.eval;
        const std::int32_t m = static_cast<std::int32_t>(ev.size());
        significant_eigenvalues_(ev.data(), &m, &d.n_sig, &level);
        d.gap_lines = test::read_crlf_lines(gap_file_name());
        significant_eigenvectors_(&d.n_sig, &level);
        d.sig_eval = eval_values();
        d.evec.assign(evec_data(), evec_data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(d.n_sig));
        d.reports = recorder.reports;
        spectral::release_kept_decompositions();
        return d;
    }

    // The clustering parameters of these cohorts: 100,000 SNPs, every
    // dimension allowed, clusters of at least 20, output level 1.
    static void clustering_parameters() {
        state::n_snp = 100000;
        state::max_sig_ev = state::n_ind;
        state::min_cluster = 20;
        state::output = 1;
    }

    // The whole recursion's cluster of every individual, with the solver
    // mode and crossover given (nullptr: unset).
    std::vector<std::int32_t> clusters(const char *solver, const char *crossover) {
        const test::scoped_env mode("VDX_SOLVER", solver);
        const test::scoped_env from("VDX_PARTIAL_FROM", crossover);
        spectral::release_kept_decompositions();
        recorder.reports.clear();
        for (individual &p : table()) p.cluster = 0;
        determine_dimensions_();
        determine_clusters_();
        std::vector<std::int32_t> c;
        for (const individual &p : table()) c.push_back(p.cluster);
        spectral::release_kept_decompositions();
        return c;
    }

    recorded_reports recorder;
};

}  // namespace vdx::spectral_test
