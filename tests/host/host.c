/* A C host: includes the public header, runs one analysis and reports the
 * exported scalars the run leaves behind.
 *   vdx_host_c PARAMS CHOICE */
#include "vardelmotrix.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    /* A fixed field of 100 characters padded with blanks, not a terminated string. A path of
       exactly 100 is accepted and leaves no room for a terminator. */
    char path[100];
    size_t length;
    if (argc != 3) {
        fprintf(stderr, "usage: vdx_host_c PARAMS CHOICE\n");
        return 64;
    }
    length = strlen(argv[1]);
    if (length > sizeof path) {
        fprintf(stderr, "vdx_host_c: path longer than 100 characters\n");
        return 64;
    }
    /* Blanks go in first, so whatever the path does not cover is padding. */
    memset(path, ' ', sizeof path);
    memcpy(path, argv[1], length);
    genetic_distance_matching_(path, argv[2]);

    printf("n_ind %d\n", (int)__data_module_MOD_n_ind);
    printf("n_snp %d\n", (int)__data_module_MOD_n_snp);
    printf("master_ev %d\n", (int)__work_module_MOD_master_ev);
    printf("n_cluster %d\n", (int)__work_module_MOD_n_cluster);
    printf("l_id %d\n", (int)__input_module_MOD_l_id);
    /* The precision stops the read at five characters, so no terminator is needed. */
    printf("ext %.5s\n", __input_module_MOD_ext);
    /* Reports "unallocated" only if all four bases are null. */
    printf("arrays %s\n", __data_module_MOD_ind.base == NULL && __data_module_MOD_mmp.base == NULL &&
                                  __work_module_MOD_evec.base == NULL && __work_module_MOD_dist.base == NULL
                              ? "unallocated"
                              : "allocated");
    return 0;
}
