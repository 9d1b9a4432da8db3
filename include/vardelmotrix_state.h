/*
 * vardelmotrix_state.h: the library's process-wide analysis state, as a host
 * reads and sets it between the routines of vardelmotrix.h (which includes
 * this header): the record of one individual, the descriptor of an
 * allocatable array, and the exported variables.
 */
#ifndef VARDELMOTRIX_STATE_H
#define VARDELMOTRIX_STATE_H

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
