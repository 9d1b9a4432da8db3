/* The text of an ELPA error code, for the C++ code of the program. */
#include <elpa/elpa.h>

const char *vdx_elpa_error_text(int elpa_error);

const char *vdx_elpa_error_text(int elpa_error) { return elpa_strerr(elpa_error); }
