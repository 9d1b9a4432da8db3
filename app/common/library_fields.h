// The fixed lengths of the texts the library keeps, as its published header
// declares them: a longer text is cut to them.
#pragma once

#include "vardelmotrix.h"

#include <cstddef>

namespace vdx::cli {

inline constexpr std::size_t ext_chars = sizeof __input_module_MOD_ext;
inline constexpr std::size_t data_dir_chars = sizeof __input_module_MOD_data_dir;
// The MMp file and the exclusion file.
inline constexpr std::size_t file_name_chars = sizeof __input_module_MOD_mmp_file;
static_assert(file_name_chars == sizeof __input_module_MOD_exclusion_file);
// The most of an identifier that l_id can keep.
inline constexpr std::size_t identifier_chars = sizeof(individual::id);

}  // namespace vdx::cli
