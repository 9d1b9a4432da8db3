// Files the command uses beside the library: the R scripts the generated
// scripts source and the Python package that draws the report. Installed
// under PREFIX/share/vardelmotrix; a command run from its build tree takes
// them from the source tree instead.
#pragma once

#include <string>

namespace vdx::cli {

// PREFIX/share/vardelmotrix/<installed> beside the running command when it
// exists, else the source tree's <in_source>; empty when neither exists.
std::string shared_file(const std::string &installed, const std::string &in_source);

}  // namespace vdx::cli
