// Typed access to the process-wide analysis state. Internal code reaches the
// exported variables only through this header, never through its own externs.
#pragma once

#include "base/failure.h"
#include "base/exported.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include <string_view>

namespace vdx {

// Texts of the state are fixed-length and blank-padded.
inline constexpr std::size_t id_length = 35;
inline constexpr std::size_t wline_length = 500;
// The longest file name the library asks the system to open, for reading or
// writing; a longer one fails as a missing file does.
inline constexpr std::size_t max_file_name_length = 259;

namespace state {
inline char (&wline)[wline_length] = __write_module_MOD_wline;

inline char (&ext)[5] = __input_module_MOD_ext;
inline char (&data_dir)[150] = __input_module_MOD_data_dir;
inline std::int32_t &l_dir = __input_module_MOD_l_dir;
inline char (&mmp_file)[50] = __input_module_MOD_mmp_file;
inline char (&exclusion_file)[50] = __input_module_MOD_exclusion_file;
inline std::int32_t &l_id = __input_module_MOD_l_id;
inline std::int32_t &min_cluster = __input_module_MOD_min_cluster;
inline std::int32_t &output = __input_module_MOD_output;

inline std::int32_t &max_sig_ev = __parameter_module_MOD_max_sig_ev;
inline std::int32_t &n_snp_use = __parameter_module_MOD_n_snp_use;

inline std::int32_t &n_ind = __data_module_MOD_n_ind;
inline std::int32_t &n_snp = __data_module_MOD_n_snp;
inline vdx_array &ind = __data_module_MOD_ind;
inline vdx_array &mmp = __data_module_MOD_mmp;

inline vdx_array &list = __work_module_MOD_list;
inline vdx_array &id_list = __work_module_MOD_id_list;
inline vdx_array &eval = __work_module_MOD_eval;
inline vdx_array &evec = __work_module_MOD_evec;
inline vdx_array &dist = __work_module_MOD_dist;
inline vdx_array &min_distance = __work_module_MOD_min_distance;
inline vdx_array &sd_ev = __work_module_MOD_sd_ev;
inline std::int32_t &master_ev = __work_module_MOD_master_ev;
inline std::int32_t &n_cluster = __work_module_MOD_n_cluster;
inline double &n_eff = __work_module_MOD_n_eff;
}  // namespace state

// One identifier of id_list: 35 characters, blank-padded.
struct id_text {
    char c[id_length];
};

template <class T>
T *data_of(const vdx_array &a) {
    return static_cast<T *>(a.base);
}
inline bool is_allocated(const vdx_array &a) { return a.base != nullptr; }
inline std::int64_t extent(const vdx_array &a, int dim) { return a.extent[dim]; }

// Element types of the nine arrays, for the typed accessors below.
inline individual *individuals() { return data_of<individual>(state::ind); }
inline double *mmp_data() { return data_of<double>(state::mmp); }
inline std::int32_t *list_data() { return data_of<std::int32_t>(state::list); }
inline id_text *id_list_data() { return data_of<id_text>(state::id_list); }
inline double *eval_data() { return data_of<double>(state::eval); }
inline double *evec_data() { return data_of<double>(state::evec); }
inline double *dist_data() { return data_of<double>(state::dist); }
inline double *min_distance_data() { return data_of<double>(state::min_distance); }
inline double *sd_ev_data() { return data_of<double>(state::sd_ev); }

// The individual table: n_ind entries of ind (none while n_ind < 1).
inline std::span<individual> table() {
    return {individuals(), static_cast<std::size_t>(state::n_ind < 0 ? 0 : state::n_ind)};
}
// A position or count of the state as a container index.
constexpr std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The subset the spectral steps decompose now: the individuals whose
// in_subset is exactly 1.
inline std::int32_t subset_size() {
    std::int32_t n = 0;
    for (const individual &p : table()) n += p.in_subset == 1 ? 1 : 0;
    return n;
}

// Characters of an identifier that are read, compared and written: l_id,
// held to the 35 characters an identifier has, so that no neighbouring
// record is read.
inline std::size_t id_chars() {
    return static_cast<std::size_t>(std::clamp<std::int32_t>(state::l_id, 0, static_cast<std::int32_t>(id_length)));
}

// Allocates an array of the state with extents n1 x n2 (n2 = 1 for a vector)
// of elements of elem_size bytes. Negative extents count as 0. An array that
// is still allocated is an error ("already allocated"), as is a size that
// cannot be represented or allocated (status 1). Contents are zero bytes,
// except that id fields of `ind` are filled by the caller.
void allocate_array(vdx_array &a, std::int64_t n1, std::int64_t n2, std::size_t elem_size,
                    routine_name routine, std::string_view name);
// Releases `a` when it is allocated, then allocates it as above: the rule for
// every step that fills an array.
void reallocate_array(vdx_array &a, std::int64_t n1, std::int64_t n2, std::size_t elem_size,
                      routine_name routine, std::string_view name);
// Releases `a` if it is allocated; leaves it unallocated.
void release_array(vdx_array &a);

// The bytes of one element of mmp: 8 as the MMp file is read, 4 once the
// weights are held in single precision (engine/weight_storage.h, the one
// reader of this). Every allocation or release of mmp makes it 8 again, so
// no other array's contents are ever taken for single weights.
std::size_t mmp_element_bytes();
void set_mmp_element_bytes(std::size_t bytes);
// Gives back all but the first `bytes` of an allocated array's memory (its
// extents are unchanged); a system that cannot shrink it in place leaves it
// as it was.
void shrink_array(vdx_array &a, std::size_t bytes);

// Sets every text of the state to blanks, as when the library is loaded.
void blank_all_texts();

// Trailing blanks of a fixed-length text are not part of its value.
std::string_view trim_trailing_blanks(std::string_view text);
inline std::string_view view(const char *text, std::size_t length) {
    return {text, length};
}
// Copies `value` into the fixed-length text `dest`, cut or blank-padded.
void assign_text(char *dest, std::size_t length, std::string_view value);

}  // namespace vdx
