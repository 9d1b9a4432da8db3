// The steps of an analysis as the library calls them: each exported routine
// (vardelmotrix.h, same arguments) is a shim that runs its step at the
// boundary (abi/boundary.h). A step fails by throwing run_error; it never
// ends the run itself.
//
// A step calls another step here, except six steps it calls by their
// exported names (read_mmp_matrix_, transform_mmp_matrix_,
// determine_eigenvalues_, significant_eigenvectors_, calculate_distance_njw_,
// write_matching_files_), from a step that holds an inside_a_step
// (abi/boundary.h), so that their boundary adds nothing and their failure
// reaches the step as run_error. Where the matrix of those steps is held
// and decomposed is the matrix back end's (vardelmotrix_backend.h).
#pragma once

#include <cstdint>

namespace vdx::steps {

void read_input_data(const char *param_file);
void read_mmp_matrix();
void transform_mmp_matrix();
void exclude_individuals();
void determine_dimensions();
void determine_eigenvalues(const std::int32_t *level);
void significant_eigenvalues(double *ev, const std::int32_t *m, std::int32_t *n_sig, const std::int32_t *level);
void significant_eigenvectors(const std::int32_t *nev, const std::int32_t *level);
void write_eigenvalue_decomposition(const std::int32_t *nev);
void determine_clusters();
void scale_eigenvectors();
void hc(const std::int32_t *n, const std::int32_t *m, const std::int32_t *len, const std::int32_t *iopt,
        const double *data, std::int32_t *ia, std::int32_t *ib, double *crit, double *membr, std::int32_t *nn,
        double *disnn, std::int32_t *flag, double *diss);
void hcass(const std::int32_t *n, const std::int32_t *ia, const std::int32_t *ib, const double *crit,
           const std::int32_t *lev, std::int32_t *iclass, std::int32_t *hvals);
std::int32_t ioffset(const std::int32_t *n, const std::int32_t *i, const std::int32_t *j);
void isort(std::int32_t *ix, std::int32_t *iy, const std::int32_t *n, const std::int32_t *k);
void calculate_distance_njw(const std::int32_t *nev, const std::int32_t *level, const std::int32_t *store);
void write_matching_files(const std::int32_t *nev);
void write_matching_r();
void write_minimum_distance_data();
void write_minimum_distance_r();
void writeline();
void deallocate_arrays();
void genetic_distance_matching(const char *param_file, const char *choice);

}  // namespace vdx::steps
