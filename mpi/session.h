// One distributed run: the grid, the weight matrix spread over it, and the
// requests by which rank 0 (which runs the library's steps, writes the log
// and the files) has the other ranks take part in the steps that touch the
// matrix. The other ranks wait in serve() for the next request.
#pragma once

#include "grid.h"
#include "solvers.h"

#include "vardelmotrix_backend.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::mpi {

enum class request : int { read_mmp, read_grm, transform, degrees, eigenvalues, eigenvectors, rebuild, finish };

struct settings {
    // Subsets smaller than this are decomposed on rank 0 by LAPACK, as the
    // one-process run does; larger ones by `solver` on all ranks.
    std::int64_t lapack_below = 1000;
    // --solver or VDX_MPI_SOLVER: the distributed eigensolver (solvers.h).
    eigensolver solver = eigensolver::scalapack;
    // VDX_MPI_ELPA_STAGES: ELPA's two-stage solver (2) or its one-stage one (1).
    std::int64_t elpa_stages = 2;
    std::int64_t block = 64;          // block size of the block-cyclic layout
    // Most eigenvectors computed beside the eigenvalues of a subset, for the
    // later requests of the same subset (vectors_to_keep.h).
    std::int64_t kept_vectors = 64;
    // The matching choice asks for no subset after the whole analysis: its
    // weight matrix is released during that decomposition, whose result
    // answers the later requests (rebuilt from the input when one needs it).
    bool spend_weights = false;
    // --grm PREFIX: the matrix from PREFIX.grm.bin (and the individuals
    // from PREFIX.grm.id) instead of the MMp file of the parameter file.
    std::string grm_prefix;
    std::string fam_file;             // --fam: sex and status of the GRM's individuals
    std::string group_file;           // --groups: their groups ("identifier group" lines)
    bool iid_only = false;            // --iid: identifiers are the IIDs alone
    std::int64_t snps = -1;           // --snps: SNP count; -1: the mean of PREFIX.grm.N.bin
};

// How the matrix was read, to read it again the same way.
enum class input_road { none, parallel_text, library_reader, grm };

struct session {
    process_grid grid;
    settings options;
    std::int64_t n = 0;  // order of w: the individuals of the input
    local_matrix w;      // the MMp matrix, then the weight matrix
    bool weights_spent = false;  // w released (settings::spend_weights)
    input_road road = input_road::none;
    // The parallel text road: the file, the offset of its records and the
    // identifier width.
    std::string text_path;
    std::int64_t records_offset = 0;
    std::int64_t id_width = 0;
    // Rank 0, while the matrix is read: the library's header and table.
    matrix_counts *counts = nullptr;
};

// The session of this process; valid between MPI_Init and MPI_Finalize.
session &current();

// Rank 0: has the other ranks take part in `r`.
void announce(request r);
// The other ranks: take part in requests until finish.
void serve();

// The parts of each request that every rank runs, rank 0 included.
void read_mmp_everywhere();
void read_grm_everywhere();
void transform_everywhere();
// The weight matrix released, read and transformed again as it was first
// (with no log line), for a request that needs it.
void rebuild_weights_everywhere();
// w from the input again, by the road it was first read (read_matrix.cpp).
void read_again_everywhere();
// The weight matrix from the MMp matrix in w.
void make_weights_everywhere();
// The positions among `list` (read on rank 0) without a positive finite
// degree on the weights, on rank 0; empty on the others.
std::vector<std::size_t> degrees_everywhere(std::vector<std::int64_t> &list);
// The part of the decomposition requests that every rank runs (`vectors`:
// the nev smallest eigenpairs, else all eigenvalues); the arguments are read
// on rank 0, where `out` receives the result (nullptr on the others).
void decompose_everywhere(bool vectors, std::int64_t nev, std::vector<std::int64_t> &list, subset_spectrum *out);
// Rank 0: the weight matrix on all ranks, rebuilt when it was released.
void ensure_weights();

// With VDX_MPI_TIMES set, rank 0 reports each step that touches the matrix
// on standard error with the seconds since the start and rank 0's resident
// memory then and at its peak so far ("[   12.34 s] what (rank 0: 120 MiB
// resident, peak 250)"), and at the end the peak resident memory of every
// rank. Nothing otherwise.
void report(const std::string &what);
// Collective: the peak memory line of report().
void report_peak_memory();

// Sends `v` from rank 0 to every rank (resized there).
void share(std::vector<std::int64_t> &v);
void share(std::int64_t &v);
void share(std::string &s);

}  // namespace vdx::mpi
