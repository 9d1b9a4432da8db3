/*
 * Builds the normalized Laplacian of the selected individuals from the full weight matrix MMp. An
 * opening step fixes the subset size and makes the shared list describe the selection;
 * subset_laplacian then copies the weights through that list, derives the degree factors and
 * overwrites the copy with the result. The opening step must therefore come first. Matrices are
 * stored by column, and list holds positions counted from 1.
 */
#include "spectral/laplacian.h"

#include "run/analysis_state.h"
#include "run/text_output.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace vdx::spectral {

// Collects the selected individuals in table order and returns how many were stored. The bound on
// appended keeps the writes within the n entries just allocated.
std::int32_t rebuild_subset_list(std::int32_t n, routine_name routine) {
    reallocate_array(state::list, n, 1, sizeof(std::int32_t), routine, "list");
    reallocate_array(state::id_list, n, 1, sizeof(id_text), routine, "id_list");
    const individual *ind = individuals();
    std::int32_t *list = list_data();
    id_text *ids = id_list_data();
    std::int32_t appended = 0;
    for (std::int32_t i = 0; i < state::n_ind && appended < n; ++i) {
        if (ind[i].in_subset != 1) continue;
        list[appended] = i + 1;
        std::memcpy(ids[appended].c, ind[i].id, id_length);
        ++appended;
    }
    return appended;
}

// Rebuilds the list on every call, unlike the eigenvector step, so a changed selection of the same
// size is picked up here.
std::int32_t open_eigenvalue_step(routine_name routine, bool detail) {
    if (detail) {
        log_blank();
        log_text(routine, "DETERMINE THE EIGENVALUES");
    }
    const std::int32_t n = subset_size();
    if (detail) log_line(routine, {A, I(6)}, "number of individuals included    :: ", n);
    const std::int32_t appended = rebuild_subset_list(n, routine);
    if (detail) log_line(routine, {A, I(6)}, "list of individuals created    :: ", appended);
    return n;
}

std::int32_t open_eigenvector_step(routine_name routine, bool detail) {
    if (detail) {
        log_blank();
        log_text(routine, "DETERMINE THE SIGNIFICANT EIGENVECTORS");
    }
    const std::int32_t n = subset_size();
    // Callers either keep the selection list was built from or change its
    // size, so an unchanged size means list already describes the subset.
    if (n != extent(state::list, 0)) {
        const std::int32_t appended = rebuild_subset_list(n, routine);
        if (detail) log_line(routine, {A, I(6)}, "list of individuals created    :: ", appended);
    }
    if (detail) log_line(routine, {A, I(6)}, "number of individuals included     :: ", n);
    return n;
}

work_array<double> subset_laplacian(std::int32_t n, routine_name routine, bool detail,
                                    std::string_view laplacian_line) {
    work_array<double> s(n, n, routine, "S");
    copy_subset_weights(s.data(), n);
    if (detail) {
        log_text(routine, "sub-matrix of MMp created ");
        log_blank();
        log_text(routine, "create the deg=1/sqrt(DEG) vector ");
    }
    work_array<double> deg(n, routine, "deg");
    // The factors must be taken before the Laplacian is made, which overwrites the weights they
    // are summed from.
    degree_factors(s.data(), n, deg.data());
    if (detail) {
        log_blank();
        log_text(routine, laplacian_line);
    }
    make_normalized_laplacian(s.data(), n, deg.data());
    return s;
}

void copy_subset_weights(double *s, std::int32_t n) {
    const double *mmp = mmp_data();
    const std::size_t n_ind = static_cast<std::size_t>(state::n_ind);
    const std::size_t un = static_cast<std::size_t>(n);
    const std::int32_t *list = list_data();
    for (std::size_t b = 0; b < un; ++b) {
        // With 5 individuals and list 2, 5, the entry in row 0 and column 1 of the copy is read
        // from mmp[4 * 5 + 1].
        const double *column = mmp + static_cast<std::size_t>(list[b] - 1) * n_ind;
        double *out = s + b * un;
        for (std::size_t a = 0; a < un; ++a) out[a] = column[list[a] - 1];
    }
}

void degree_factors(const double *s, std::int32_t n, double *deg) {
    const std::size_t un = static_cast<std::size_t>(n);
    // Column by column, so that the matrix is read in storage order; each
    // DEG(a) still accumulates s(a, 1), s(a, 2), ... in that order.
    for (std::size_t a = 0; a < un; ++a) deg[a] = 0.0;
    for (std::size_t b = 0; b < un; ++b) {
        const double *column = s + b * un;
        for (std::size_t a = 0; a < un; ++a) deg[a] += column[a];
    }
    // A row sum of 4 gives the factor 0.5. The sum must be positive and finite, which
    // require_positive_degrees establishes beforehand in the eigenvalue step.
    for (std::size_t a = 0; a < un; ++a) deg[a] = std::sqrt(1.0 / deg[a]);
}

// Works in place from the lower triangle and mirrors each value, so the result is exactly
// symmetric. Two individuals with all weights 1 have factors of about 0.7071, giving 0.5 on the
// diagonal and -0.5 beside it.
void make_normalized_laplacian(double *s, std::int32_t n, const double *deg) {
    const std::size_t un = static_cast<std::size_t>(n);
    // Row i reads s(i, 1..i), which no earlier row has overwritten: row i'
    // < i writes only s(i', j) and s(j, i') with j <= i'.
    for (std::size_t i = 0; i < un; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            const double v = -((s[i + j * un] * deg[i]) * deg[j]);
            s[i + j * un] = v;
            s[j + i * un] = v;
        }
        // The identity is added after the row is scaled; added earlier, the 1 would be multiplied
        // by the factors too.
        s[i + i * un] += 1.0;
    }
}

}  // namespace vdx::spectral
