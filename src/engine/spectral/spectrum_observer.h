// How a program built with the library may learn, for each subset the fast
// mode decomposes, whether the smallest eigenpairs came from the partial
// solver with every decision certified or from the dense solver, and why.
// The run log stays as it is in either case: these facts are the program's
// to report.
//
// As with solver_call_observer, the program defines
// partial_spectrum_observer and sets it before it calls the library; the
// library only declares it (weakly). A host that defines none gets no call.
#pragma once

#include <cstdint>

namespace vdx {

// Why a request of the fast mode was answered by the dense solver.
enum class dense_reason : std::uint8_t {
    none,              // the partial solver answered, certified
    below_crossover,   // the subset is smaller than the partial solver's crossover
    block_too_large,   // more than half the subset's eigenpairs were asked for
    not_symmetric,     // the subset's weights are not symmetric
    no_decision,       // the computed gaps cannot decide the count (see partial_spectrum.h)
    not_converged,     // the partial solver did not converge, even tightened
    not_certified,     // residuals or orthonormality too large, or a margin too small, even tightened
};

struct partial_spectrum_report {
    std::int32_t n = 0;            // individuals of the subset
    std::int32_t nev = 0;          // eigenpairs asked, the trivial one included
    bool eigenvalue_step = true;   // false: the eigenvector step
    dense_reason dense = dense_reason::none;
    bool tightened = false;        // a second, tighter solve was made
    double largest_residual = 0.0; // max ||L v - lambda v|| of the last partial result (0 when none)
    double orthonormality = 0.0;   // max |V^T V - I| of the last partial result
    double smallest_margin = 0.0;  // min |gap - critical value| over the decided gaps (0 when none)
    std::int64_t products = 0;     // products with the matrix, the certification pass included
};

class spectrum_observer {
public:
    // Called on the thread that asked, once per request of the fast mode
    // that the partial solver was considered for; must not end the run.
    virtual void decomposed(const partial_spectrum_report &report) noexcept = 0;

protected:
    ~spectrum_observer() = default;
};

// Defined by the program that runs the library, nowhere else.
extern spectrum_observer *partial_spectrum_observer __attribute__((weak, visibility("default")));

inline void report_partial_spectrum(const partial_spectrum_report &report) noexcept {
    if (&partial_spectrum_observer != nullptr && partial_spectrum_observer != nullptr)
        partial_spectrum_observer->decomposed(report);
}

}  // namespace vdx
