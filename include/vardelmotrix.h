/*
 * vardelmotrix.h: the whole exported interface of libvardelmotrix, with the
 * two headers it includes: vardelmotrix_state.h (the shared analysis state)
 * and vardelmotrix_ward.h (the hierarchical clustering routines).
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
 *  - A step routine called before the steps whose results it reads ends the
 *    run the same way (status 2), naming the routine to call first.
 *  - Everything runs on the caller's thread; the routines are not re-entrant
 *    and share one process-wide analysis state (vardelmotrix_state.h). One
 *    run at a time.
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

#include "vardelmotrix_state.h"
#include "vardelmotrix_ward.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Routines
 *
 * Each routine is described in one block:
 *   Purpose    what it computes or writes.
 *   Arguments  each argument: [in], [out] or [in,out], its length and its
 *              legal values. Every argument is passed by address.
 *   Reads      the shared state it reads.
 *   Writes     the shared state it sets, the arrays it (re)allocates, the
 *              files it writes (named as in the output directory: EXT is
 *              the extension at its five characters) and whether it logs.
 *   Before     what must have run before it.
 *   Failures   what ends the run, with the exit status. Every failure
 *              writes one message "vardelmotrix: error in ROUTINE: ..." on
 *              standard error (with the file, and the line when reading)
 *              and exits the host process; files already written stay.
 *              Status 2 unless the block says 1 (memory).
 * A step that logs needs the run log open (read_input_data_); without it
 * the first log line ends the run ("the run log is not open", status 2).
 * "Level" arguments: 2 writes the step's detail lines (and files where the
 * block says so); any other value writes none of them.
 * ------------------------------------------------------------------------ */

/*
 * genetic_distance_matching_: the whole analysis run.
 *
 * Purpose    Runs the steps below in this order: read_input_data_,
 *            read_mmp_matrix_, transform_mmp_matrix_, exclude_individuals_,
 *            determine_dimensions_; then for choice C or c
 *            determine_clusters_, scale_eigenvectors_ and
 *            write_minimum_distance_data_; for any other choice
 *            write_matching_files_, significant_eigenvectors_ (master_ev,
 *            level 2) and write_eigenvalue_decomposition_. Then it closes
 *            the run log and calls deallocate_arrays_. It writes no R
 *            script: a host that wants them calls write_matching_r_ or
 *            write_minimum_distance_r_.
 * Arguments  param_file [in] 100 characters, blank-padded: the path of the
 *                       parameter file; trailing blanks are not part of it.
 *            choice     [in] 1 character: 'C' or 'c' for ancestry clusters
 *                       and outliers, any other character for matching.
 * Reads      the parameter file, the MMp file and the exclusion file.
 * Writes     n_eff (0) and everything the steps write; the run log
 *            VDX_log_EXT.txt and the result files of the choice. Every
 *            array is unallocated on return; every scalar keeps its value.
 * Before     nothing. Runs may follow one another in one process.
 * Failures   those of its steps.
 */
void genetic_distance_matching_(const char *param_file, const char *choice);

/*
 * read_input_data_: the parameter file and the run log.
 *
 * Purpose    Reads the nine values of the parameter file, one read per
 *            value (free-form: a value at the start of a line, the rest of
 *            the line a remark), opens (replaces) the run log and writes the
 *            banner and the parameter echo as its first lines.
 * Arguments  param_file [in] 100 characters, blank-padded: the path.
 * Reads      the parameter file.
 * Writes     ext, data_dir, l_dir (the directory part of data_dir: up to
 *            the first / or \ followed by a blank; 0 without one),
 *            mmp_file, exclusion_file, l_id (held to 35 with a log line
 *            when larger), min_cluster, output, max_sig_ev, n_snp_use;
 *            opens VDX_log_EXT.txt in the output directory.
 * Before     nothing.
 * Failures   the parameter file cannot be opened or read; a value that is
 *            not an integer ("Bad integer for item 1 in list input"); fewer
 *            than nine values ("End of file"); a maximum number of
 *            significant dimensions below 2 other than -1, which leaves no
 *            eigenvector besides the trivial one (before the run log
 *            exists, naming the value's line); the run log cannot be
 *            created (for instance the output directory does not exist).
 */
void read_input_data_(const char *param_file);

/*
 * read_mmp_matrix_: the MMp file and the individual table.
 *
 * Purpose    Reads the number of individuals, the number of SNPs, then one
 *            record per individual: identifier (its first l_id characters),
 *            sex, status, group and its row of the matrix. Logs the counts
 *            by sex, status and group.
 * Arguments  none.
 * Reads      mmp_file, l_id, max_sig_ev, n_snp_use.
 * Writes     n_ind (a negative count read as 0), n_snp; allocates ind
 *            (n_ind records, identifiers blank-padded) and mmp (n_ind x
 *            n_ind, values a record leaves unset are 0); max_sig_ev = n_ind
 *            and n_snp_use = n_snp where they are -1. Logs.
 * Before     read_input_data_.
 * Failures   the file cannot be opened or read; a bad integer or real
 *            (naming the item and the line); "End of file" inside a
 *            record; a plain file too short for the records its header
 *            announces (before anything is allocated); a largest group
 *            number above 77 (the group table does not fit the log line:
 *            "End of record"); ind or mmp still allocated (call
 *            deallocate_arrays_ between runs). Status 1: ind or mmp cannot
 *            be allocated.
 */
void read_mmp_matrix_(void);

/*
 * transform_mmp_matrix_: the weight matrix.
 *
 * Purpose    Replaces mmp in place by the weight matrix: from the lower
 *            triangle with the diagonal, w = sqrt(x) for x > 1e-16 and 0
 *            otherwise (NaN included), stored in both triangles.
 * Arguments  none.
 * Reads      n_ind, mmp.
 * Writes     mmp. Logs.
 * Before     read_mmp_matrix_.
 * Failures   mmp does not hold n_ind x n_ind values.
 */
void transform_mmp_matrix_(void);

/*
 * exclude_individuals_: the exclusion list and the cohort recount.
 *
 * Purpose    Puts everyone in the analysis, then takes out every
 *            individual named by a line of the exclusion file (the first
 *            individual whose first l_id characters match; a name that
 *            matches nobody is logged). The file is optional: when it does
 *            not exist nobody is excluded. Logs the counts again for those
 *            in the analysis.
 * Arguments  none.
 * Reads      exclusion_file, l_id, n_ind, ind (id, sex, dx, group).
 * Writes     ind: in_analysis (1, or 0 when excluded) and cluster (0, or -1
 *            when excluded). An excluded individual keeps its place in ind
 *            and mmp. Logs.
 * Before     read_mmp_matrix_ (transform_mmp_matrix_ in a run).
 * Failures   ind does not hold n_ind records; the exclusion file exists but
 *            cannot be read; a largest group number above 77 ("End of
 *            record").
 */
void exclude_individuals_(void);

/*
 * determine_dimensions_: the dimension of the whole problem.
 *
 * Purpose    Marks everyone in the analysis as the subset, decomposes it
 *            (determine_eigenvalues_ and significant_eigenvalues_ at level
 *            2) and fixes master_ev, the number of eigenvectors, the
 *            trivial one included, that every later step uses: the
 *            significant count r, raised to at least 3 and held to at most
 *            max_sig_ev (logged when it differs from r). Then computes that
 *            many eigenvectors (significant_eigenvectors_, level 2).
 * Arguments  none.
 * Reads      ind (in_analysis), mmp, n_snp, max_sig_ev.
 * Writes     ind (in_subset = in_analysis), list, id_list, eval, evec,
 *            master_ev; eigen_gap_EXT.txt. Logs.
 * Before     transform_mmp_matrix_ and exclude_individuals_.
 * Failures   those of the three spectral steps; master_ev outside 1..the
 *            number of individuals in the analysis (for instance nobody
 *            left in it, or max_sig_ev 0).
 */
void determine_dimensions_(void);

/*
 * determine_eigenvalues_: all eigenvalues of the subset's Laplacian.
 *
 * Purpose    Builds the normalized graph Laplacian L = I - D^-1/2 W D^-1/2
 *            of the subset (the individuals whose in_subset is 1, in
 *            increasing position) from the weight matrix and computes all
 *            its eigenvalues (LAPACK DSYEV, JOBZ "N", UPLO "L"). A degree of
 *            zero is not checked: it gives infinities.
 * Arguments  level [in] log detail level (2: detail lines).
 * Reads      n_ind, ind (in_subset, id), mmp.
 * Writes     reallocates list and id_list (the subset's positions in ind,
 *            1-based, and identifiers) and eval (n values, ascending; empty
 *            for an empty subset). A solver that does not converge leaves
 *            what it computed.
 * Before     transform_mmp_matrix_; the subset marked in in_subset.
 * Failures   status 1: the n x n Laplacian or the arrays cannot be
 *            allocated.
 */
void determine_eigenvalues_(const int32_t *level);

/*
 * significant_eigenvalues_: the eigengap heuristic.
 *
 * Purpose    Counts the significant eigenvalues, the trivial first one
 *            included: with the critical value c = (2.7/m - 0.00016) +
 *            2.3/n_snp (single precision, in that order) and k =
 *            min(max_sig_ev, m - 1), the result is the largest i <= k whose
 *            gap ev[i] - ev[i-1] (1-based: eigenvalue i+1 minus i) exceeds c,
 *            or k when none does. Where c is 0 or below (cohorts of about
 *            20,000 individuals and more with a few hundred thousand SNPs),
 *            every gap would exceed it: c is then the noise floor
 *            2 (8.25 + 9.50 sqrt(m/n_snp)) m^(-7/6), fitted to the largest
 *            gaps of cohorts without structure, and the log says so.
 * Arguments  ev    [in,out] m doubles, ascending eigenvalues (eval after
 *                  determine_eigenvalues_); values above 1.0 are set to 1.0.
 *            m     [in] number of eigenvalues, at least 1.
 *            n_sig [out] the count of significant eigenvalues.
 *            level [in] 2: log lines and the eigen_gap file.
 * Reads      n_snp, max_sig_ev; ext, data_dir, l_dir at level 2.
 * Writes     ev (clipped), n_sig; at level 2 eigen_gap_EXT.txt (one line
 *            per gap, I5 and ES20.10) and log lines.
 * Before     determine_eigenvalues_ (or any ascending values); at level 2
 *            read_input_data_.
 * Failures   at level 2: the eigen_gap file cannot be written. Status 1:
 *            the m - 1 gaps cannot be allocated.
 */
void significant_eigenvalues_(double *ev, const int32_t *m, int32_t *n_sig, const int32_t *level);

/*
 * significant_eigenvectors_: the smallest eigenpairs of the subset.
 *
 * Purpose    The nev smallest eigenvalues and their unit eigenvectors of
 *            the subset's normalized Laplacian (LAPACK DSYEVR, JOBZ "V",
 *            RANGE "I", IL 1, IU nev, ABSTOL -1); the sign of each vector
 *            is the solver's.
 * Arguments  nev   [in] number of eigenpairs, the trivial one included:
 *                  1 <= nev <= the subset size.
 *            level [in] log detail level (2: detail lines).
 * Reads      n_ind, ind (in_subset, id), mmp, list.
 * Writes     list and id_list when the subset size differs from that of
 *            list (otherwise list is taken to describe the subset); eval
 *            (nev values, ascending) and evec (n x nev, row a for
 *            individual list(a)), both reallocated.
 * Before     transform_mmp_matrix_; the subset marked in in_subset.
 * Failures   nev outside 1..n. Status 1: the Laplacian or the arrays
 *            cannot be allocated.
 */
void significant_eigenvectors_(const int32_t *nev, const int32_t *level);

/*
 * write_eigenvalue_decomposition_: the significant eigenvalue and
 * eigenvector files.
 *
 * Purpose    Writes significant_eigenvalues_EXT.txt (one line per
 *            eigenvalue: its number from 0, I5, and the value, ES13.5) and
 *            significant_eigenvector_EXT.txt (one line per member of the
 *            subset in list order: identifier and a blank, sex, status and
 *            group as I2, then nev loadings as ES13.5).
 * Arguments  nev [in] number of eigenvalues and eigenvector columns
 *                written, at most those of eval and evec.
 * Reads      eval, evec, list, ind (in_subset, id, sex, dx, group), l_id,
 *            ext, data_dir, l_dir.
 * Writes     the two files; log lines.
 * Before     significant_eigenvectors_ with the same nev, on the subset
 *            still marked.
 * Failures   a file cannot be written; more than 10000 loadings on a line.
 */
void write_eigenvalue_decomposition_(const int32_t *nev);

/*
 * determine_clusters_: recursive ancestry clustering.
 *
 * Purpose    Peels clusters off the unassigned individuals, one per pass:
 *            a pass decomposes the group spectrally; a group with a single
 *            significant eigenvalue is homogeneous and becomes the last
 *            cluster; otherwise the group's row-normalised significant
 *            eigenvectors are clustered by Ward's method (hc_) and the tree
 *            is cut into 2, 3, ... clusters, the new clusters of each cut
 *            examined from the largest down (isort_); the first that is
 *            smaller than the minimum size, or whose own Laplacian has a
 *            single significant eigenvalue, is the next cluster. A minimum
 *            size below 2 is used as 2 (logged).
 * Arguments  none.
 * Reads      n_ind, ind (in_analysis, cluster), min_cluster, output (the
 *            level of its spectral steps), master_ev, and list and evec of
 *            the whole analysis as determine_dimensions_ leaves them.
 * Writes     ind (cluster: 1..n_cluster for everyone in the analysis;
 *            in_subset), n_cluster; list, id_list, eval, evec describe the
 *            set examined last; at output level 2 eigen_gap_EXT.txt (the
 *            last set examined). Logs.
 * Before     determine_dimensions_.
 * Failures   list and evec do not describe the marked group ("the
 *            eigenvectors do not belong to the group being clustered", for
 *            instance without determine_dimensions_); a member with no
 *            weight to the rest of its group (no direction to cluster, named
 *            by its identifier); a group too large for the packed
 *            dissimilarities (more than about 65535 members); those of the
 *            spectral steps. Status 1: work arrays.
 */
void determine_clusters_(void);

/*
 * scale_eigenvectors_: cluster summary, cluster file and scale factors.
 *
 * Purpose    Logs the clusters (large ones: at least min_cluster members),
 *            recomputes the master_ev eigenvectors of everyone in the
 *            analysis, writes the cluster file and the eigen-decomposition
 *            files, sets sd_ev(j), j >= 2, to the pooled within-cluster
 *            standard deviation of eigenvector j over the large clusters
 *            times sqrt(N) (sd_ev(1) = 1; all 1 when the large clusters have
 *            no degree of freedom, logged), and computes the distances
 *            (calculate_distance_njw_, level 2, evec kept).
 * Arguments  none.
 * Reads      n_ind, ind, n_cluster, min_cluster, master_ev, l_id, ext,
 *            data_dir, l_dir.
 * Writes     ind (in_subset = in_analysis), list, id_list, eval, evec,
 *            sd_ev, dist, min_distance; clusters_EXT.txt (identifier, sex,
 *            status, group as I3, cluster as I6, up to 100 unscaled
 *            loadings as F10.6 a line), significant_eigenvalues_EXT.txt,
 *            significant_eigenvector_EXT.txt. Logs.
 * Before     determine_clusters_.
 * Failures   more individuals with a cluster than rows of eigenvectors;
 *            those of the steps it calls. Status 1: work arrays.
 */
void scale_eigenvectors_(void);

/*
 * calculate_distance_njw_: spectral distances of the subset.
 *
 * Purpose    Scales each member's row of evec (its k = extent of eval
 *            columns) to unit length, divides the first nev coordinates by
 *            sd_ev, and takes the Euclidean distances of the scaled rows;
 *            then every member's distance to the closest member of the
 *            other status and to the closest other member of its own status
 *            (99999.0 without one).
 * Arguments  nev   [in] coordinates the distances use, at most k.
 *            level [in] 2: logs the four largest minimum distances.
 *            store [in] 1: evec is overwritten with the scaled coordinates.
 * Reads      n_ind, ind (in_subset, dx), list, eval (its extent), evec,
 *            sd_ev.
 * Writes     sd_ev (k ones, when it is unallocated), dist (n x n, by
 *            position in list), min_distance (n_ind x 2, by position in
 *            ind); evec when store is 1.
 * Before     significant_eigenvectors_ on the subset still marked;
 *            scale_eigenvectors_ for scale factors other than 1.
 * Failures   status 1: dist, min_distance or the scaled coordinates
 *            cannot be allocated.
 */
void calculate_distance_njw_(const int32_t *nev, const int32_t *level, const int32_t *store);

/*
 * write_matching_files_: the case-by-control distance matrix.
 *
 * Purpose    Computes the distances (calculate_distance_njw_ with nev,
 *            level 2, store 1) and writes distance_EXT.matrix: line 1 the
 *            identifiers of the larger status group (cases are the rows
 *            unless there are more cases than controls, logged), then one
 *            line per individual of the smaller group with its identifier
 *            and its distances (ES13.5).
 * Arguments  nev [in] as for calculate_distance_njw_.
 * Reads      as calculate_distance_njw_; id_list, ind (in_analysis), l_id,
 *            ext, data_dir, l_dir.
 * Writes     as calculate_distance_njw_ (evec holds the scaled
 *            coordinates afterwards); the matrix file; log lines.
 * Before     significant_eigenvectors_ on everyone in the analysis
 *            (determine_dimensions_).
 * Failures   the file cannot be written; those of calculate_distance_njw_.
 */
void write_matching_files_(const int32_t *nev);

/*
 * write_matching_r_: the R script full_matching_EXT.R, which reads
 * distance_EXT.matrix, sources full_matched_set.R and writes matches to
 * fullmatch_EXT.txt. Reads ext, data_dir, l_dir; logs a blank line when the
 * run log is open. Before: read_input_data_ (the parameters). Failures: the
 * script cannot be written. No step of a run calls it.
 */
void write_matching_r_(void);

/*
 * write_minimum_distance_data_: minimum_distance_EXT.txt, one line per
 * member of the subset in list order: identifier and a blank, sex, status
 * and group (I2), the two minimum distances (ES13.5). Reads list, ind, l_id,
 * min_distance, ext, data_dir, l_dir; logs. Before: calculate_distance_njw_
 * (scale_eigenvectors_ in a run). Failures: the file cannot be written.
 */
void write_minimum_distance_data_(void);

/*
 * write_minimum_distance_r_: the R script case_control_distance_EXT.R,
 * which reads minimum_distance_EXT.txt, sources case_control_distance.R and
 * writes exclude, then the extension, to exclude_dist_EXT.txt. Reads ext,
 * data_dir, l_dir; logs a blank line when the run log is open. Before:
 * read_input_data_. Failures: the script cannot be written. No step of a
 * run calls it.
 */
void write_minimum_distance_r_(void);

/*
 * writeline_: writes the log line buffer wline to the run log: its text up
 * to the last non-blank character plus one blank (500 characters at most),
 * then CR LF, flushed at once so that a host following the log sees each
 * line. Before: read_input_data_ (the open log). Failures: the log is not
 * open; the write fails.
 */
void writeline_(void);

/*
 * deallocate_arrays_: frees mmp, ind, list, id_list, eval, evec, dist,
 * min_distance and sd_ev, in this order, each only when allocated. Scalars
 * keep their values. Never fails; any mix of allocated arrays is fine.
 */
void deallocate_arrays_(void);

#ifdef __cplusplus
}
#endif

#endif
