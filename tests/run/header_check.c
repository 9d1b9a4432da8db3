/* The header check: compiled as C, every name of the export list must be
 * declared by include/vardelmotrix.h with the kind the list gives it, or
 * this file does not compile. */
#include "vardelmotrix.h"

#include <stddef.h>

typedef void (*vdx_any_routine)(void);

#define VDX_EXPORTED_ROUTINE(name) (vdx_any_routine)name,
#define VDX_EXPORTED_DATA(name)
static const vdx_any_routine listed_routines[] = {
#include "vardelmotrix_exports.inc"
};
#undef VDX_EXPORTED_ROUTINE
#undef VDX_EXPORTED_DATA
#define VDX_EXPORTED_ROUTINE(name)
#define VDX_EXPORTED_DATA(name) (const void *)&name,
static const void *const listed_data[] = {
#include "vardelmotrix_exports.inc"
};

size_t vdx_header_check_names(void);
size_t vdx_header_check_names(void) {
    size_t n = 0;
    for (size_t i = 0; i < sizeof listed_routines / sizeof listed_routines[0]; ++i) n += listed_routines[i] != NULL;
    for (size_t i = 0; i < sizeof listed_data / sizeof listed_data[0]; ++i) n += listed_data[i] != NULL;
    return n;
}
