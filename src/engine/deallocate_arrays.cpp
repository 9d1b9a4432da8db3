/*
 * Releases the shared analysis arrays one by one, then the decompositions kept by the spectral
 * code, which lie outside the list the loop walks.
 */
#include "base/analysis_state.h"
#include "engine/spectral/kept_decompositions.h"
#include "abi/boundary.h"
#include "engine/steps.h"

// The order is part of the contract: mmp first, sd_ev last.
void vdx::steps::deallocate_arrays() {
    using namespace vdx;
    for (vdx_array *a : {&state::mmp, &state::ind, &state::list, &state::id_list, &state::eval,
                         &state::evec, &state::dist, &state::min_distance, &state::sd_ev}) {
        release_array(*a);
    }
    spectral::release_kept_decompositions();
}

extern "C" void deallocate_arrays_(void) {
    vdx::at_boundary([&] { vdx::steps::deallocate_arrays(); });
}
