// vardelmotrix-mpi: one analysis over MPI ranks. Rank 0 runs the command's
// `run` (vardelmotrix_command.h) with the distributed matrix back end
// installed: the checks, the run lock, the library's steps with their log
// and files, the standard tables, the manifest and, with --match, the
// matched sets. All ranks hold a part of the matrix and take part in its
// reading, transformation and decompositions.
#include "backend.h"
#include "session.h"

#include "vardelmotrix_command.h"

#include <CLI/CLI.hpp>
#include <elpa/elpa.h>
#include <mpi.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Ends the job for a setting it cannot take: every rank sees the same
// command line and environment, so each ends here and rank 0 says why.
[[noreturn]] void refuse_setting(int rank, const std::string &why) {
    if (rank == 0) std::fprintf(stderr, "vardelmotrix-mpi: %s\n", why.c_str());
    MPI_Finalize();
    std::exit(2);
}

// A whole number from the environment, or `fallback` when unset. A bad
// value ends the job (every rank sees the same environment; rank 0 says so).
std::int64_t environment_number(const char *name, std::int64_t fallback, int rank) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    const long long x = std::strtoll(v, &end, 10);
    if (*end != '\0' || x < 0) {
        refuse_setting(rank, std::string(name) + " must be a whole number >= 0, not \"" + v + "\"");
    }
    return x;
}

// VDX_MPI_GRID_ROWS: the process rows of the grid (a divisor of the rank
// count), 0 or unset for the squarest grid. Another count ends the job.
int grid_rows(int rank) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const std::int64_t rows = environment_number("VDX_MPI_GRID_ROWS", 0, rank);
    if (rows == 0 || (rows <= size && size % rows == 0)) return static_cast<int>(rows);
    refuse_setting(rank, "VDX_MPI_GRID_ROWS must divide the " + std::to_string(size) + " ranks, not be " +
                             std::to_string(rows));
}

struct arguments {
    vdx::command::run_options run;
    std::string solver;  // empty: VDX_MPI_SOLVER, else the default
    std::int32_t threads = 0;  // 0: from the environment (set_rank_threads)
    vdx::mpi::settings grm;
};

// As many as the library's worker threads may be.
constexpr std::int32_t most_threads = 4096;

// The library's worker threads on every rank (the reading, the weight
// matrix, the degrees and the Laplacian on every rank; the clustering, the
// distances and the files on rank 0): --threads, else VDX_NUM_THREADS, else
// the first count of OMP_NUM_THREADS, else OPENBLAS_NUM_THREADS, else 1, so
// that a rank started with its BLAS threads set uses as many cores outside
// the solvers. The count is passed to the library as VDX_NUM_THREADS. A
// count that is not a whole number from 1 to 4096 ends the job (every rank
// sees the same environment; rank 0 says so). The threads never call MPI.
void set_rank_threads(std::int32_t flag, int rank) {
    std::int32_t threads = flag;
    for (const char *name : {"VDX_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"}) {
        if (threads > 0) break;
        const char *v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        // OMP_NUM_THREADS may list the counts of nested levels: "3,1".
        const char *end = std::strcmp(name, "OMP_NUM_THREADS") == 0 ? v + std::strcspn(v, ",") : v + std::strlen(v);
        std::int32_t n = 0;
        const auto [stop, error] = std::from_chars(v, end, n);
        if (error != std::errc() || stop != end || n < 1 || n > most_threads) {
            refuse_setting(rank, std::string(name) + " must be a whole number from 1 to " +
                                     std::to_string(most_threads) + " (threads per rank), not \"" + v + "\"");
        }
        threads = n;
    }
    setenv("VDX_NUM_THREADS", std::to_string(threads > 0 ? threads : 1).c_str(), 1);
}

// The eigensolver named by --solver, else by VDX_MPI_SOLVER, else the
// default. A name of neither ends the job (rank 0 says so).
vdx::mpi::eigensolver chosen_solver(const std::string &flag, vdx::mpi::eigensolver fallback, int rank) {
    const char *v = std::getenv("VDX_MPI_SOLVER");
    const std::string name = !flag.empty() ? flag : v != nullptr ? v : "";
    if (name.empty()) return fallback;
    if (const auto which = vdx::mpi::eigensolver_named(name)) return *which;
    refuse_setting(rank, std::string(!flag.empty() ? "--solver" : "VDX_MPI_SOLVER") + " must be scalapack or elpa, not \"" +
                             name + "\"");
}

// Parses the command line; returns the exit status when the run should not
// go on (help, or a bad command line), else -1.
int parse(int argc, char **argv, arguments &a, bool speak) {
    CLI::App app{"vardelmotrix-mpi: the analysis on MPI ranks (ScaLAPACK layout; ScaLAPACK or ELPA eigensolver)"};
    app.require_subcommand(1);
    CLI::App *run = app.add_subcommand("run", "run one analysis; the same files as `vardelmotrix run`");
    run->add_option("PARAMS", a.run.params, "the parameter file")->required();
    run->add_option("CHOICE", a.run.choice, "C (clusters and outliers, the default) or M (matching)");
    CLI::Option *quiet = run->add_flag("-q,--quiet", a.run.quiet, "no progress on standard error and no summary");
    run->add_flag("-v,--verbose", a.run.verbose, "every line of the run log on standard error as it is written")
        ->excludes(quiet);
    run->add_flag("--strict", a.run.strict, "refuse to run when the checks before the run find any warning");
    bool no_tables = false;
    run->add_flag("--no-tables", no_tables, "write only the library's files, not the standard tables");
    run->add_flag("--match", a.run.match, "after a matching run, the matched sets as `vardelmotrix match PARAMS` writes them");
    run->add_option("--events", a.run.events_fd, "write the run's events to the open file descriptor FD as JSON lines")
        ->type_name("FD")
        ->check(CLI::NonNegativeNumber);
    auto *grm = run->add_option("--grm", a.grm.grm_prefix,
                                "read the matrix from PREFIX.grm.bin, PREFIX.grm.id and PREFIX.grm.N.bin instead of "
                                "the MMp file of the parameter file");
    run->add_option("--fam", a.grm.fam_file, "with --grm: sex and status from a .fam file, matched by FID and IID")
        ->needs(grm);
    run->add_option("--groups", a.grm.group_file,
                    "with --grm: file of 'identifier group' lines (others are in group 1)")
        ->needs(grm);
    run->add_flag("--iid", a.grm.iid_only, "with --grm: identify individuals by IID alone (default: IID when unique, else FID_IID)")->needs(grm);
    run->add_option("--solver", a.solver,
                    "the eigensolver of the large subsets: scalapack (the default; about twice the matrix's share per "
                    "rank at the most) or elpa (2-3 times as fast in the decomposition, about five times the "
                    "matrix's share per rank); also VDX_MPI_SOLVER")
        ->check(CLI::IsMember({"scalapack", "elpa"}));
    run->add_option("--threads", a.threads,
                    "worker threads of each rank outside the eigensolvers (default: VDX_NUM_THREADS, else "
                    "OMP_NUM_THREADS, else OPENBLAS_NUM_THREADS, else 1); the files are the same for every count")
        ->check(CLI::Range(1, static_cast<int>(most_threads)));
    run->add_option("--snps", a.grm.snps, "with --grm: the SNP count (default: mean of PREFIX.grm.N.bin)")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{2147483647}))
        ->needs(grm);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (!speak) return e.get_exit_code() == 0 ? 0 : 2;
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    a.run.tables = !no_tables;
    // The parameter file's MMp file is not read with --grm: its checks would
    // refuse a run that never reads it.
    a.run.check_inputs = a.grm.grm_prefix.empty();
    if (a.run.choice.size() != 1) {
        if (speak) {
            std::fprintf(stderr, "vardelmotrix-mpi run: CHOICE is one character (C for clusters, M for matching), not \"%s\"\n",
                         a.run.choice.c_str());
        }
        return 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    // Only the thread that started MPI calls it; the library's worker
    // threads of a rank never do.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);

    arguments args;
    const int status = parse(argc, argv, args, rank == 0);
    if (status >= 0) {
        MPI_Finalize();
        return status;
    }
    set_rank_threads(args.threads, rank);
    // An MPI without threads beside its own: each rank's work stays on the
    // thread that started MPI.
    if (provided < MPI_THREAD_FUNNELED) setenv("VDX_NUM_THREADS", "1", 1);
    if (elpa_init(20171201) != ELPA_OK) {
        if (rank == 0) std::fprintf(stderr, "vardelmotrix-mpi: the installed ELPA does not offer its 2017.12 interface\n");
        MPI_Finalize();
        return 2;
    }

    vdx::mpi::session &s = vdx::mpi::current();
    s.grid = vdx::mpi::process_grid::create(grid_rows(rank));
    s.options = args.grm;
    s.options.lapack_below = environment_number("VDX_MPI_LAPACK_BELOW", s.options.lapack_below, rank);
    s.options.block = environment_number("VDX_MPI_BLOCK", s.options.block, rank);
    if (s.options.block < 1) s.options.block = 1;
    s.options.kept_vectors = environment_number("VDX_MPI_KEPT_VECTORS", s.options.kept_vectors, rank);
    s.options.elpa_stages = environment_number("VDX_MPI_ELPA_STAGES", s.options.elpa_stages, rank);
    if (s.options.elpa_stages != 1 && s.options.elpa_stages != 2) {
        refuse_setting(rank, "VDX_MPI_ELPA_STAGES must be 1 or 2");
    }
    s.options.solver = chosen_solver(args.solver, s.options.solver, rank);
    // Every choice but the clusters' is the matching.
    s.options.spend_weights = args.run.choice[0] != 'C' && args.run.choice[0] != 'c';

    // Rank 0 runs the command's run, the others serve its requests; every
    // rank ends with its status.
    vdx::mpi::distributed_backend backend;
    int run_status = 0;
    if (rank == 0) {
        vdx::set_matrix_backend(&backend);
        run_status = vdx::command::run(args.run);
        vdx::mpi::announce(vdx::mpi::request::finish);
    } else {
        vdx::mpi::serve();
    }
    MPI_Bcast(&run_status, 1, MPI_INT, 0, MPI_COMM_WORLD);

    s.w.release();
    vdx::mpi::report("run finished");
    vdx::mpi::report_peak_memory();
    s.grid.release();
    int error = 0;
    elpa_uninit(&error);
    MPI_Finalize();
    return run_status;
}
