/*
 * vardelmotrix_ward.h: the hierarchical clustering routines the library
 * exports beside its steps (vardelmotrix.h includes this header): the merge
 * history, the cluster labels, the packed pair offset and the integer sort
 * that determine_clusters_ uses. Conventions as in vardelmotrix.h.
 */
#ifndef VARDELMOTRIX_WARD_H
#define VARDELMOTRIX_WARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * hc_: agglomerative hierarchical clustering.
 *
 * Purpose    The merge history of n objects by the stored-dissimilarity
 *            algorithm with a nearest-neighbour list and the Lance-Williams
 *            update of the method: squared Euclidean dissimilarities
 *            (halved for Ward). A cluster is named by its lowest object;
 *            ties go to the lowest pair. Touches no shared state and writes
 *            no log.
 * Arguments  n     [in] number of objects, at least 2.
 *            m     [in] variables per object.
 *            len   [in] length of diss: exactly n(n-1)/2.
 *            iopt  [in] method: 1 Ward, 2 single, 3 complete, 4 average,
 *                  5 McQuitty, 6 median, 7 centroid; any other number
 *                  keeps the initial dissimilarities throughout.
 *            data  [in] n x m doubles, column-major, all finite.
 *            ia    [out] n integers: steps 1..n-1 merge ia(s) < ib(s);
 *            ib    [out] n integers: ia(n-1) = 1.
 *            crit  [out] n doubles: the dissimilarity of each merge.
 *            membr, nn, disnn, flag [out] n entries each, work; on return
 *                  membr(1) = n and flag is 1 only for object 1.
 *            diss  [out] len doubles, work.
 * Reads      nothing of the shared state.
 * Writes     its arguments only; allocates nothing.
 * Before     nothing.
 * Failures   n < 2; len not n(n-1)/2; data not finite; a dissimilarity not
 *            below 1.0E+20 (the search sentinel); a merge step with no pair
 *            below it.
 */
void hc_(const int32_t *n, const int32_t *m, const int32_t *len, const int32_t *iopt, const double *data,
         int32_t *ia, int32_t *ib, double *crit, double *membr, int32_t *nn, double *disnn, int32_t *flag,
         double *diss);

/*
 * hcass_: cluster labels for 2..lev clusters from a merge history.
 *
 * Arguments  n      [in] number of objects.
 *            ia, ib [in] the merge history of hc_ (steps 1..n-1), entries
 *                   within 1..n.
 *            crit   [in] not read.
 *            lev    [in] largest number of clusters wanted, 2 <= lev <= n.
 *            iclass [out] n x lev integers, column-major: column j
 *                   (1..lev-1) holds each object's label, 1..j+1, in the
 *                   cut into j+1 clusters; column lev is not written.
 *            hvals  [out] lev integers, the cluster identifiers in the
 *                   order the tree is read from the top.
 * Reads      nothing of the shared state.
 * Failures   lev outside 2..n; a history entry outside 1..n. Status 1: its
 *            4(n+1) integers and n+1 bytes of work cannot be allocated.
 */
void hcass_(const int32_t *n, const int32_t *ia, const int32_t *ib, const double *crit, const int32_t *lev,
            int32_t *iclass, int32_t *hvals);

/*
 * ioffset_: position (1-based) of the pair (i, j), i < j, in the packed
 * triangle of n objects: (1,2), (1,3), ..., (1,n), (2,3), ... are
 * 1..n(n-1)/2. i >= j is outside its use and gives the formula's value
 * unchecked. Never fails.
 */
int32_t ioffset_(const int32_t *n, const int32_t *i, const int32_t *j);

/*
 * isort_: integer sort with a carried array (not stable).
 *
 * Arguments  ix [in,out] n integers, sorted in place.
 *            iy [in,out] n integers receiving the same exchanges when
 *               |k| = 2; neither read nor written otherwise.
 *            n  [in] number of values, at least 1.
 *            k  [in] 2 or 1 increasing, -1 or -2 decreasing.
 * Reads      nothing of the shared state.
 * Failures   none that end the run: n < 1 or another k writes one line on
 *            standard output (a blank, the message, CR LF) and returns with
 *            both arrays untouched.
 */
void isort_(int32_t *ix, int32_t *iy, const int32_t *n, const int32_t *k);

#ifdef __cplusplus
}
#endif

#endif
