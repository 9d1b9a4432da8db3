// The distributed eigensolvers on Laplacians of groups that are nearly or
// wholly disconnected: the smallest eigenvalues then lie in a tight cluster
// (or coincide), where inverse iteration gives eigenvectors that are not
// orthogonal unless they are reorthogonalized, and the tridiagonal matrix
// may split into blocks whose eigenvalues come block by block.
//
//     mpirun -np P eigenpairs_test
//     mpirun -np P eigenpairs_test unusable
//
// Every case with every solver: all eigenvalues within 1e-9 relative (1e-12
// absolute) of LAPACK's on the whole matrix, and the eigenvectors' residual
// max |L v - lambda v| and orthonormality max |V^T V - I| under 1e-11 (the
// matrices are of order 200-300 with norm at most 2). Prints a line per
// fault on rank 0 and ends with status 1 when there was one. With
// "unusable": the ScaLAPACK solver on a Laplacian holding NaN, which must
// end the job through the failure routine (solver_failure.py checks how).
#include "grid.h"
#include "solvers.h"

#include "engine/spectral/lapack.h"

#include <elpa/elpa.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vdx::mpi::eigensolver;

struct solver_case {
    const char *name;
    std::vector<std::int64_t> groups;  // sizes of the groups, in order
    double coupling;                   // scale of the weights between groups
    std::int64_t nev;
    std::int64_t block;
};

const std::vector<solver_case> cases = {
    {"one group", {200}, 0.0, 6, 16},
    {"two nearly disconnected groups", {130, 110}, 1e-9, 8, 16},
    {"four nearly disconnected groups", {70, 60, 50, 40}, 1e-7, 10, 16},
    // Zero three times; the tridiagonal matrix splits at the groups' ends.
    {"three disconnected groups", {90, 80, 60}, 0.0, 12, 16},
    {"three disconnected groups, blocks of 8", {90, 80, 60}, 0.0, 12, 8},
};

// A number in [0, 1) from (i, j), the same for (j, i) and on every rank.
double unit(std::int64_t i, std::int64_t j) {
    std::uint64_t x = static_cast<std::uint64_t>(std::min(i, j)) * 1000003u + static_cast<std::uint64_t>(std::max(i, j));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<double>(x >> 11) / 9007199254740992.0;
}

// The normalized Laplacian I - D^-1/2 W D^-1/2 of the case, m x m column-major.
std::vector<double> laplacian(const solver_case &c) {
    std::vector<std::int64_t> group;
    for (std::size_t g = 0; g < c.groups.size(); ++g) group.insert(group.end(), static_cast<std::size_t>(c.groups[g]), static_cast<std::int64_t>(g));
    const std::int64_t m = static_cast<std::int64_t>(group.size());
    std::vector<double> w(static_cast<std::size_t>(m * m));
    for (std::int64_t j = 0; j < m; ++j) {
        for (std::int64_t i = 0; i < m; ++i) {
            const double u = unit(i, j);
            w[static_cast<std::size_t>(i + j * m)] = group[static_cast<std::size_t>(i)] == group[static_cast<std::size_t>(j)]
                                                         ? 0.2 + 0.8 * u
                                                         : c.coupling * (0.5 + u);
        }
    }
    std::vector<double> deg(static_cast<std::size_t>(m), 0.0);
    for (std::int64_t j = 0; j < m; ++j) {
        for (std::int64_t i = 0; i < m; ++i) deg[static_cast<std::size_t>(i)] += w[static_cast<std::size_t>(i + j * m)];
    }
    for (double &d : deg) d = 1.0 / std::sqrt(d);
    for (std::int64_t j = 0; j < m; ++j) {
        for (std::int64_t i = 0; i < m; ++i) {
            double &x = w[static_cast<std::size_t>(i + j * m)];
            x = (i == j ? 1.0 : 0.0) - deg[static_cast<std::size_t>(i)] * x * deg[static_cast<std::size_t>(j)];
        }
    }
    return w;
}

// The m x m matrix l (column-major, the same on every rank) in nb x nb
// blocks over the grid.
vdx::mpi::local_matrix distribute(const vdx::mpi::process_grid &g, const std::vector<double> &l, std::int64_t m,
                                  std::int64_t nb) {
    vdx::mpi::local_matrix a(vdx::mpi::matrix_layout::distributed(g, m, m, nb), "eigenpairs_test", "L");
    const vdx::mpi::matrix_layout &layout = a.layout();
    for (std::int64_t lc = 0; lc < layout.local_cols(); ++lc) {
        for (std::int64_t lr = 0; lr < layout.local_rows(); ++lr) {
            a.at(lr, lc) = l[static_cast<std::size_t>(layout.rows.global(lr, layout.myrow) +
                                                      layout.cols.global(lc, layout.mycol) * m)];
        }
    }
    return a;
}

int faults = 0;

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6e", x);
    return text;
}

void expect(bool ok, const std::string &what) {
    if (ok) return;
    ++faults;
    std::printf("FAIL: %s\n", what.c_str());
}

void check_case(const vdx::mpi::process_grid &g, const solver_case &c, eigensolver solver) {
    const std::vector<double> l = laplacian(c);
    const std::int64_t m = static_cast<std::int64_t>(std::sqrt(static_cast<double>(l.size())) + 0.5);
    const std::int64_t nev = c.nev;
    vdx::mpi::local_matrix a = distribute(g, l, m, c.block);
    std::vector<double> eval(static_cast<std::size_t>(m)), evec(static_cast<std::size_t>(m * nev));
    if (solver == eigensolver::elpa) {
        vdx::mpi::solve_with_elpa(g, a, m, nev, eval.data(), evec.data());
    } else {
        vdx::mpi::solve_with_scalapack(g, a, m, nev, eval.data(), evec.data());
    }
    if (g.rank != 0) return;

    const std::string where = std::string(c.name) + ", " + vdx::mpi::eigensolver_title(solver) + ", P = " +
                              std::to_string(g.size);
    std::vector<double> copy = l, reference(static_cast<std::size_t>(m));
    vdx::lapack::all_eigenvalues(static_cast<std::int32_t>(m), copy.data(), reference.data(), "eigenpairs_test");
    for (std::int64_t k = 0; k < m; ++k) {
        const double x = eval[static_cast<std::size_t>(k)], y = reference[static_cast<std::size_t>(k)];
        expect(std::abs(x - y) <= 1e-9 * std::abs(y) + 1e-12,
               where + ": eigenvalue " + std::to_string(k + 1) + " " + number(x) + " vs " + number(y));
    }
    double residual = 0.0, orthogonality = 0.0;
    for (std::int64_t k = 0; k < nev; ++k) {
        const double *v = evec.data() + k * m;
        for (std::int64_t i = 0; i < m; ++i) {
            double lv = 0.0;
            for (std::int64_t j = 0; j < m; ++j) lv += l[static_cast<std::size_t>(i + j * m)] * v[j];
            residual = std::max(residual, std::abs(lv - eval[static_cast<std::size_t>(k)] * v[i]));
        }
        for (std::int64_t q = 0; q <= k; ++q) {
            const double *u = evec.data() + q * m;
            double dot = 0.0;
            for (std::int64_t i = 0; i < m; ++i) dot += u[i] * v[i];
            orthogonality = std::max(orthogonality, std::abs(dot - (q == k ? 1.0 : 0.0)));
        }
    }
    expect(residual <= 1e-11, where + ": residual " + number(residual));
    expect(orthogonality <= 1e-11, where + ": orthonormality " + number(orthogonality));
    // The smallest eigenvalues are as tight as the case makes them: the
    // check above is of a cluster, not of well separated values.
    if (c.groups.size() < 2) return;
    const double spread = eval[c.groups.size() - 1] - eval[0];
    expect(spread <= 1e-5, where + ": the " + std::to_string(c.groups.size()) + " smallest eigenvalues spread over " +
                               number(spread));
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    if (elpa_init(20171201) != ELPA_OK) {
        std::printf("FAIL: the installed ELPA does not offer its 2017.12 interface\n");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    vdx::mpi::process_grid g = vdx::mpi::process_grid::create();
    if (argc > 1 && std::string(argv[1]) == "unusable") {
        // A matrix no solver can take ends the job in the solver's failure routine.
        const solver_case c = cases[1];
        std::vector<double> l = laplacian(c);
        const std::int64_t m = 240;
        l[5 + 7 * m] = l[7 + 5 * m] = std::nan("");
        vdx::mpi::local_matrix a = distribute(g, l, m, c.block);
        std::vector<double> eval(static_cast<std::size_t>(m)), evec(static_cast<std::size_t>(m * c.nev));
        vdx::mpi::solve_with_scalapack(g, a, m, c.nev, eval.data(), evec.data());
        if (g.rank == 0) std::printf("FAIL: the solver took a matrix with NaN; eigenvalue 1 %g\n", eval[0]);
        MPI_Finalize();
        return 1;
    }
    for (const solver_case &c : cases) {
        for (const eigensolver solver : {eigensolver::scalapack, eigensolver::elpa}) check_case(g, c, solver);
    }
    if (g.rank == 0) std::printf("eigenpairs on %d ranks: %d faults\n", g.size, faults);
    g.release();
    int error = 0;
    elpa_uninit(&error);
    MPI_Bcast(&faults, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return faults == 0 ? 0 : 1;
}
