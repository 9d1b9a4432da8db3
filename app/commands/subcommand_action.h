// The action of a subcommand returns the command's exit status; a non-zero
// one leaves the parse as CLI11's run-time error, which main turns into the
// process's status.
#pragma once

#include <CLI/CLI.hpp>

#include <utility>

namespace vdx::cli {

template <class Action>
void set_action(CLI::App &subcommand, Action action) {
    subcommand.callback([action = std::move(action)] {
        if (const int rc = action(); rc != 0) throw CLI::RuntimeError(rc);
    });
}

}  // namespace vdx::cli
