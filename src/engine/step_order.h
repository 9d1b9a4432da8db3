// What a step reads must have been filled by the steps before it. A host
// that calls the exported routines one by one in another order gets the run
// ended (status 2) with a message naming the routine to call first, instead
// of a step that reads arrays that are not there or belong to another
// subset. The checks read only the shared state; a run in the right order
// passes every one of them and its files and log are unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace vdx::steps {

// The run log is open (read_input_data_).
void require_run_log(std::string_view routine);
// ind holds n_ind individuals (read_mmp_matrix_).
void require_individuals(std::string_view routine);
// ind and mmp are not allocated yet: the MMp file is read once per run
// (deallocate_arrays_ ends a run).
void require_no_table(std::string_view routine);
// ind, and mmp holds n_ind x n_ind values (read_mmp_matrix_); with a
// matrix back end (vardelmotrix_backend.h), which holds the matrix, ind alone.
void require_matrix(std::string_view routine);
// list belongs to the subset marked now and names individuals of the table
// (determine_eigenvalues_ or significant_eigenvectors_, named as `first`).
void require_subset_list(std::string_view routine, std::string_view first);
// list and evec belong to the subset marked now, with at least nev
// eigenvectors (significant_eigenvectors_, named as `first`).
void require_subset_eigenvectors(std::string_view routine, std::int32_t nev, std::string_view first);
// The same, and eval holds at least nev eigenvalues.
void require_subset_eigenpairs(std::string_view routine, std::int32_t nev, std::string_view first);
// What the distances read: the subset's eigenvectors with at least nev
// columns and as many as eval has values, and sd_ev, when it is there,
// with at least nev scale factors.
void require_distance_inputs(std::string_view routine, std::int32_t nev);
// The eigenvectors of everyone in the analysis, master_ev of them, as
// determine_dimensions_ leaves them.
void require_dimensions(std::string_view routine);
// master_ev is 1 .. 100, what the clusters file holds.
void require_cluster_file_width(std::string_view routine);
// Every individual in the analysis has a cluster (determine_clusters_).
void require_clusters(std::string_view routine);
// min_distance holds both minimum distances of every individual
// (calculate_distance_njw_, named as `first`).
void require_minimum_distances(std::string_view routine, std::string_view first);

// The clusters file holds at most this many loadings per individual: more
// eigenvectors end the run before the clustering starts.
inline constexpr std::int32_t max_cluster_file_eigenvectors = 100;

}  // namespace vdx::steps
