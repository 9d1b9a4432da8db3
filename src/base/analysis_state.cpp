#include "base/analysis_state.h"

#include "base/failure.h"
#include "base/huge_pages.h"
#include "base/worker_threads.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// The exported variables: numbers zero, arrays unallocated, texts blank
// (set below) when the library is loaded.
extern "C" {
char __write_module_MOD_wline[500];

char __input_module_MOD_ext[5];
char __input_module_MOD_data_dir[150];
std::int32_t __input_module_MOD_l_dir;
char __input_module_MOD_mmp_file[50];
char __input_module_MOD_exclusion_file[50];
std::int32_t __input_module_MOD_l_id;
std::int32_t __input_module_MOD_min_cluster;
std::int32_t __input_module_MOD_output;

std::int32_t __parameter_module_MOD_max_sig_ev;
std::int32_t __parameter_module_MOD_n_snp_use;

std::int32_t __data_module_MOD_n_ind;
std::int32_t __data_module_MOD_n_snp;
vdx_array __data_module_MOD_ind;
vdx_array __data_module_MOD_mmp;

vdx_array __work_module_MOD_list;
vdx_array __work_module_MOD_id_list;
vdx_array __work_module_MOD_eval;
vdx_array __work_module_MOD_evec;
vdx_array __work_module_MOD_dist;
vdx_array __work_module_MOD_min_distance;
vdx_array __work_module_MOD_sd_ev;
std::int32_t __work_module_MOD_master_ev;
std::int32_t __work_module_MOD_n_cluster;
double __work_module_MOD_n_eff;
}

namespace vdx {
namespace {
// Texts are blank-padded: before any step has read a value they hold no
// text, that is blanks only, so a parameter that a run never sets names no
// file with zero bytes in it.
struct blank_texts_at_load {
    blank_texts_at_load() { blank_all_texts(); }
} const blank_at_load;

// Arrays from this size on are asked for huge pages when worker threads run.
constexpr std::size_t large_array_bytes = std::size_t{32} << 20;

std::size_t mmp_element = sizeof(double);
void forget_mmp_element(const vdx_array &a) {
    if (&a == &state::mmp) mmp_element = sizeof(double);
}
}  // namespace

std::size_t mmp_element_bytes() { return mmp_element; }
void set_mmp_element_bytes(std::size_t bytes) { mmp_element = bytes; }

void shrink_array(vdx_array &a, std::size_t bytes) {
    if (a.base == nullptr) return;
    // Shrinking realloc keeps the address of a large block (glibc remaps it
    // in place); a different one is taken too, as the contents move with it.
    if (void *p = std::realloc(a.base, bytes == 0 ? 1 : bytes)) a.base = p;
}

void blank_all_texts() {
    std::memset(state::wline, ' ', sizeof state::wline);
    std::memset(state::ext, ' ', sizeof state::ext);
    std::memset(state::data_dir, ' ', sizeof state::data_dir);
    std::memset(state::mmp_file, ' ', sizeof state::mmp_file);
    std::memset(state::exclusion_file, ' ', sizeof state::exclusion_file);
}

void allocate_array(vdx_array &a, std::int64_t n1, std::int64_t n2, std::size_t elem_size,
                    routine_name routine, std::string_view name) {
    if (is_allocated(a)) {
        fail(routine, message("array ", name, " is already allocated"));
    }
    const std::uint64_t e1 = n1 > 0 ? static_cast<std::uint64_t>(n1) : 0;
    const std::uint64_t e2 = n2 > 0 ? static_cast<std::uint64_t>(n2) : 0;
    constexpr std::uint64_t max_bytes = std::numeric_limits<std::ptrdiff_t>::max();
    if ((e2 != 0 && e1 > max_bytes / e2) || (e1 * e2 != 0 && e1 * e2 > max_bytes / elem_size)) {
        fail_out_of_memory(routine, name, e1, e2, elem_size);
    }
    const std::size_t bytes = static_cast<std::size_t>(e1 * e2 * elem_size);
    // calloc gives zero pages lazily, so a large array costs nothing until
    // its step writes it.
    void *p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p == nullptr) {
        fail_out_of_memory(routine, name, e1, e2, elem_size);
    }
    // With worker threads (the command's runs) the large arrays, the
    // subsets' matrices above all, take huge pages.
    if (bytes >= large_array_bytes && worker_threads() > 1) ask_for_huge_pages(p, bytes);
    forget_mmp_element(a);
    a.base = p;
    a.extent[0] = static_cast<std::int64_t>(e1);
    a.extent[1] = static_cast<std::int64_t>(e2);
}

void reallocate_array(vdx_array &a, std::int64_t n1, std::int64_t n2, std::size_t elem_size,
                      routine_name routine, std::string_view name) {
    release_array(a);
    allocate_array(a, n1, n2, elem_size, routine, name);
}

void release_array(vdx_array &a) {
    forget_mmp_element(a);
    std::free(a.base);
    a.base = nullptr;
    a.extent[0] = 0;
    a.extent[1] = 0;
}

std::string_view trim_trailing_blanks(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return text.substr(0, n);
}

void assign_text(char *dest, std::size_t length, std::string_view value) {
    const std::size_t n = value.size() < length ? value.size() : length;
    if (n > 0) std::memcpy(dest, value.data(), n);  // an empty view may have no data
    std::memset(dest + n, ' ', length - n);
}

}  // namespace vdx
