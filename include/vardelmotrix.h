/*
 * vardelmotrix.h: the whole exported interface of libvardelmotrix.
 *
 * The library reads a square individual-by-individual genetic correlation
 * matrix (the MMp file) with its table of individuals, builds the weight
 * matrix and normalized graph Laplacians of subsets, and either finds
 * ancestry clusters and outliers (choice C or c) or writes the case-by-control
 * spectral distance matrix for full matching (any other choice).
 *
 * Calling conventions, for C, C++, R (.Fortran), Python (ctypes) and others:
 *  - Every routine takes its arguments by address. Integers are 4-byte signed.
 *  - Texts are fixed-length and blank-padded, never NUL-terminated. A caller
 *    may pass trailing length arguments after the declared ones (as Fortran
 *    callers do); the routines never read them, which is harmless in the
 *    platform calling convention because the caller removes its arguments.
 *  - No routine returns a status. A file that cannot be opened or read, a
 *    malformed number, a line longer than its buffer or an allocation failure
 *    ends the run AND THE HOST PROCESS: one message on standard error naming
 *    the routine, the file (and line when reading) and the problem, then exit
 *    status 2 (status 1 when memory runs out). Files already written stay.
 *  - Everything runs on the caller's thread; the routines are not re-entrant
 *    and share one process-wide analysis state (below). One run at a time.
 *    OpenBLAS may use its own threads inside an eigen-solver call; limit them
 *    with the OPENBLAS_NUM_THREADS environment variable of the host process.
 *
 * Exactness: every line the library writes is rendered character for
 * character by its field rules (I, F, ES, A, X fields), every line ends with
 * CR LF.
 */
#ifndef VARDELMOTRIX_H
#define VARDELMOTRIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Shared analysis state
 * ------------------------------------------------------------------------ */

/*
 * One individual of the MMp file. Field order and sizes are fixed: a host
 * may read the table through __data_module_MOD_ind after a step has filled it.
 *   id          35 characters, blank-padded (first l_id characters are read)
 *   sex         1 male, 2 female, anything else neither
 *   dx          2 case, 1 control, anything else neither
 *   group       group number (groups 1 .. largest value are counted)
 *   in_analysis 1 in the analysis, 0 excluded
 *   in_subset   1 in the subset the spectral steps decompose now
 *   cluster     0 unassigned, -1 excluded, else the cluster number
 */
typedef struct individual {
    char id[35];
    int32_t sex;
    int32_t dx;
    int32_t group;
    int32_t in_analysis;
    int32_t in_subset;
    int32_t cluster;
} individual;

/*
 * How an array of the shared state is exposed: a data pointer and the number
 * of elements in each dimension. Matrices are stored by columns (element
 * (i, j), 1-based, of an n1-by-n2 matrix at base[(i-1) + (j-1)*n1]).
 * Vectors have extent[1] == 1. An unallocated array has base == NULL and both
 * extents 0. Every array is unallocated between runs (the run ends with
 * deallocate_arrays_), so after genetic_distance_matching_ returns a host can
 * read only the scalars; a host that calls step routines itself may read the
 * arrays between steps.
 */
typedef struct vdx_array {
    void *base;
    int64_t extent[2];
} vdx_array;

/* write_module: the 500-character log line buffer. */
extern char __write_module_MOD_wline[500];

/* input_module: the parameter file (read_input_data_). */
extern char __input_module_MOD_ext[5];
extern char __input_module_MOD_data_dir[150];
extern int32_t __input_module_MOD_l_dir;
extern char __input_module_MOD_mmp_file[50];
extern char __input_module_MOD_exclusion_file[50];
extern int32_t __input_module_MOD_l_id;
extern int32_t __input_module_MOD_min_cluster;
extern int32_t __input_module_MOD_output;

/* parameter_module: -1 in the parameter file is resolved from the data. */
extern int32_t __parameter_module_MOD_max_sig_ev;
extern int32_t __parameter_module_MOD_n_snp_use;

/* data_module: the MMp file. ind: individual[n_ind]; mmp: double n_ind x n_ind
 * (the weight matrix from transform_mmp_matrix_ on). */
extern int32_t __data_module_MOD_n_ind;
extern int32_t __data_module_MOD_n_snp;
extern vdx_array __data_module_MOD_ind;
extern vdx_array __data_module_MOD_mmp;

/* work_module: the spectral, clustering and matching steps.
 *   list          int32_t[n]      positions in ind (1-based) of the subset
 *   id_list       char[n][35]     identifiers of the subset
 *   eval          double[n|nev]   eigenvalues, ascending
 *   evec          double n x nev  eigenvectors, one row per subset position
 *   dist          double n x n    spectral distances by subset position
 *   min_distance  double n_ind x 2
 *   sd_ev         double[nev]     per-eigenvector scale factors
 * n_eff is an 8-byte floating-point number, set to 0 at the start of a run. */
extern vdx_array __work_module_MOD_list;
extern vdx_array __work_module_MOD_id_list;
extern vdx_array __work_module_MOD_eval;
extern vdx_array __work_module_MOD_evec;
extern vdx_array __work_module_MOD_dist;
extern vdx_array __work_module_MOD_min_distance;
extern vdx_array __work_module_MOD_sd_ev;
extern int32_t __work_module_MOD_master_ev;
extern int32_t __work_module_MOD_n_cluster;
extern double __work_module_MOD_n_eff;

/* ------------------------------------------------------------------------
 * Routines
 * ------------------------------------------------------------------------ */

/*
 * The whole analysis run.
 *   param_file [in] 100 characters, blank-padded: path of the parameter file.
 *   choice     [in] 1 character: 'C' or 'c' for ancestry clusters and
 *                   outliers, any other character for case-control matching.
 * Reads the parameter file, the MMp file and the exclusion file; writes the
 * run log and the result files into the output directory of the parameter
 * file. Leaves every array unallocated and every scalar with its run value.
 */
void genetic_distance_matching_(const char *param_file, const char *choice);

/* Step 1: read the nine parameters (100-character path), open the run log,
 * write the banner and the parameter echo. */
void read_input_data_(const char *param_file);
/* Step 2: read the MMp file into n_ind, n_snp, ind and mmp; resolve -1 limits. */
void read_mmp_matrix_(void);
/* Step 3: turn mmp into the weight matrix in place (lower triangle used). */
void transform_mmp_matrix_(void);
/* Step 4: mark in_analysis/cluster from the exclusion file; recount. */
void exclude_individuals_(void);
/* Step 5: decompose everyone in the analysis; fix master_ev. */
void determine_dimensions_(void);

/* All eigenvalues of the normalized Laplacian of the subset (in_subset == 1)
 * into eval; rebuilds list and id_list. level 2 writes the detail lines. */
void determine_eigenvalues_(const int32_t *level);
/* Eigengap heuristic: ev[m] ascending (values above 1.0 are clipped in
 * place); n_sig receives the count of significant eigenvalues, the trivial one
 * included. level 2 writes the log lines and the eigen_gap file. */
void significant_eigenvalues_(double *ev, const int32_t *m, int32_t *n_sig,
                                         const int32_t *level);
/* The nev smallest eigenpairs of the subset's Laplacian into eval, evec. */
void significant_eigenvectors_(const int32_t *nev, const int32_t *level);
/* The significant eigenvalue and eigenvector files. */
void write_eigenvalue_decomposition_(const int32_t *nev);

/* Clustering choice. */
void determine_clusters_(void);
void scale_eigenvectors_(void);

/* Hierarchical clustering: merge history of n objects (data n x m, column-
 * major) by method iopt (1 Ward, 2 single, 3 complete, 4 average,
 * 5 McQuitty, 6 median, 7 centroid). Work arrays are the caller's. */
void hc_(const int32_t *n, const int32_t *m, const int32_t *len, const int32_t *iopt,
                    const double *data, int32_t *ia, int32_t *ib, double *crit, double *membr,
                    int32_t *nn, double *disnn, int32_t *flag, double *diss);
/* Cluster labels for 2..lev clusters from a merge history: iclass n x lev. */
void hcass_(const int32_t *n, const int32_t *ia, const int32_t *ib, const double *crit,
                       const int32_t *lev, int32_t *iclass, int32_t *hvals);
/* Position (1-based) of the pair (i, j), i < j, in the packed triangle. */
int32_t ioffset_(const int32_t *n, const int32_t *i, const int32_t *j);
/* Integer sort of ix[n], k = 2/1 increasing, -1/-2 decreasing; |k| == 2
 * carries iy along. */
void isort_(int32_t *ix, int32_t *iy, const int32_t *n, const int32_t *k);

/* Matching choice and distances. */
void calculate_distance_njw_(const int32_t *nev, const int32_t *level, const int32_t *store);
void write_matching_files_(const int32_t *nev);
void write_matching_r_(void);
void write_minimum_distance_data_(void);
void write_minimum_distance_r_(void);

/* Write the log line buffer wline to the run log: its text up to the last
 * non-blank character plus one blank (500 characters at most). */
void writeline_(void);
/* Free every allocated array of the shared state; never fails. */
void deallocate_arrays_(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(individual) == 60, "individual record layout");
static_assert(offsetof(individual, sex) == 36, "individual record layout");
static_assert(offsetof(individual, cluster) == 56, "individual record layout");
#else
_Static_assert(sizeof(individual) == 60, "individual record layout");
_Static_assert(offsetof(individual, sex) == 36, "individual record layout");
_Static_assert(offsetof(individual, cluster) == 56, "individual record layout");
#endif

#endif
