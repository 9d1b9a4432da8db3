/*
 * Registers the report subcommand and carries it out by turning the process into a Python
 * interpreter that draws the page. The texts peeked from the parameter file supply the files that
 * --out must not overwrite, the output directory and the extension. Refusals come before the exec,
 * because no code here runs once it succeeds; the exit status is then Python's.
 */
#include "commands/report_command.h"

#include "common/installed_files.h"
#include "inputs/parameter_peek.h"
#include "run/run_files.h"
#include "run/run_manifest.h"
#include "commands/subcommand_action.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vdx::cli {
namespace {

struct report_options {
    std::string params;
    std::string out;
    std::string png_dir;
    bool png = false;
};

// The Python with the distribution's numpy, pandas and matplotlib: the one
// of VDX_PYTHON, else the system's, not whichever comes first on PATH.
std::string python_interpreter() {
    // A variable that is set but empty counts as unset.
    if (const char *p = std::getenv("VDX_PYTHON"); p != nullptr && *p != '\0') return p;
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    // A bare name, which execvp looks up on PATH as the last resort.
    return "python3";
}

std::string trimmed_text(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int write_report(const report_options &o) {
    const auto texts = peek_parameter_texts(o.params);
    if (!texts) {
        std::fprintf(stderr, "vardelmotrix report: cannot read the extension and output directory of %s\n",
                     o.params.c_str());
        return 2;
    }
    // What the page must not replace: the run's results and its three inputs.
    std::vector<guarded_file> inputs = run_results_guarded(*texts);
    inputs.push_back({"the parameter file", o.params});
    inputs.push_back({"the MMp file of the run", trimmed_text(texts->mmp_file)});
    inputs.push_back({"the exclusion file of the run", trimmed_text(texts->exclusion_file)});
    if (const int rc = refuse_output_over("report", "--out", o.out, inputs); rc != 0) return rc;
    warn_unvouched_results(*texts);
    const std::string package = shared_file("python", "python");
    if (package.empty()) {
        std::fprintf(stderr, "vardelmotrix report: the Python package that draws the report is not installed\n");
        return 2;
    }
    std::string dir = directory_part(texts->data_dir);
    if (dir.empty()) dir = ".";
    std::vector<std::string> args{python_interpreter(), "-m", "vardelmotrix.report", "--dir", dir, "--ext", texts->ext};
    if (!o.out.empty()) args.insert(args.end(), {"--out", o.out});
    // --png-dir alone is enough to ask for pictures; --png without it puts them in the output
    // directory.
    if (o.png || !o.png_dir.empty()) args.insert(args.end(), {"--png-dir", o.png_dir.empty() ? dir : o.png_dir});

    const char *old = std::getenv("PYTHONPATH");
    // The installed package goes first, so that it wins over one of the same name in the caller's
    // PYTHONPATH, which stays searchable behind it.
    const std::string path = package + (old != nullptr && *old != '\0' ? ":" + std::string(old) : "");
    ::setenv("PYTHONPATH", path.c_str(), 1);
    // The pointers refer into args, so args must not change from here on; execvp needs the closing
    // null.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful exec discards stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only when execvp failed.
    std::fprintf(stderr, "vardelmotrix report: cannot run %s: %s\n", argv[0], std::strerror(errno));
    return 2;
}

}  // namespace

void add_report_command(CLI::App &app) {
    // Shared with the action, because CLI11 fills the options while parsing, after this function
    // has returned.
    auto o = std::make_shared<report_options>();
    CLI::App *r = app.add_subcommand("report", "write one HTML page with the summary and the pictures of a run");
    r->add_option("PARAMS", o->params, "parameter file of the run")->required();
    r->add_option("--out", o->out, "the page to write (default: report_EXT.html in the output directory)");
    r->add_flag("--png", o->png, "also write the pictures as PNG files into the output directory");
    r->add_option("--png-dir", o->png_dir, "write the PNG files into this directory instead");
    r->footer(
        "The page is self-contained (images embedded, no network, no JavaScript): the run's summary,\n"
        "a pairs plot of the leading eigenvectors (colour: cluster, shape: case/control; small clusters\n"
        "and outliers marked), the eigengaps against the critical value, for matching the distances of\n"
        "cases to their nearest controls and the matched-set sizes, and the cluster sizes by group.\n"
        "It is drawn by the system's Python 3 with matplotlib (VDX_PYTHON names another interpreter).\n");
    set_action(*r, [o] { return write_report(*o); });
}

}  // namespace vdx::cli
