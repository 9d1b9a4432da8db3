// vardelmotrix: the command-line front end of the library.
#include "mmp_command.h"
#include "vardelmotrix.h"

#include <CLI/CLI.hpp>

#include <string>

namespace {
// The entry takes a 100-character blank-padded path.
std::string padded_path(const std::string &path) {
    std::string p = path;
    p.resize(100, ' ');
    return p;
}
}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"vardelmotrix: ancestry clusters, outliers and case-control matching from an MMp matrix"};
    app.require_subcommand(1);

    std::string params;
    std::string choice = "C";
    CLI::App *run = app.add_subcommand("run", "run one analysis through genetic_distance_matching_");
    run->add_option("PARAMS", params, "parameter file")->required();
    run->add_option("CHOICE", choice, "C or c: ancestry clusters and outliers; anything else: matching");

    vdx::cli::add_mmp_command(app);

    CLI11_PARSE(app, argc, argv);

    if (run->parsed()) {
        if (params.size() > 100) {
            std::fprintf(stderr, "vardelmotrix: the parameter file path is longer than 100 characters\n");
            return 2;
        }
        const std::string path = padded_path(params);
        const char c = choice.empty() ? ' ' : choice[0];
        genetic_distance_matching_(path.c_str(), &c);
    }
    return 0;
}
