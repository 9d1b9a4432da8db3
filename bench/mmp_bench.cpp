// `vardelmotrix mmp --bfile` end to end, as users run it: read the fileset,
// accumulate the standardised product, write the MMp file.
//
// The command is run as a child process from the build's app directory
// (beside this program's bench directory). OPENBLAS_NUM_THREADS is passed on
// when set and is 2 otherwise, the setting the figures are quoted for:
//   OPENBLAS_NUM_THREADS=2 taskset -c 0,1 build/bench/mmp_bench
// The fileset is random genotypes with allele frequencies between 0.05 and
// 0.5 and about 1% missing, made once per size in a temporary directory.
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path command_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "vardelmotrix";
}

// xorshift64*: fast and good enough for synthetic genotypes.
struct random_bits {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

void write_fileset(const fs::path &prefix, std::size_t n_ind, std::size_t n_snp) {
    random_bits rng{0x9E3779B97F4A7C15ULL};
    std::ofstream fam(prefix.string() + ".fam", std::ios::binary);
    for (std::size_t i = 0; i < n_ind; ++i)
        fam << "F" << i << " I" << i << " 0 0 " << 1 + i % 2 << ' ' << 1 + (i % 3 == 0) << '\n';
    std::ofstream bim(prefix.string() + ".bim", std::ios::binary);
    for (std::size_t s = 0; s < n_snp; ++s) bim << "1 rs" << s << " 0 " << s + 1 << " A G\n";
    std::ofstream bed(prefix.string() + ".bed", std::ios::binary);
    const char magic[3] = {0x6c, 0x1b, 0x01};
    bed.write(magic, 3);
    const std::size_t bytes_per_snp = (n_ind + 3) / 4;
    std::vector<char> packed(bytes_per_snp);
    for (std::size_t s = 0; s < n_snp; ++s) {
        const double p = 0.05 + 0.45 * rng.uniform();
        // Cumulative chances of codes 0 (two copies), 2 (one), 3 (none); 1% missing.
        const double c0 = 0.01 + 0.99 * p * p, c2 = c0 + 0.99 * 2 * p * (1 - p);
        std::fill(packed.begin(), packed.end(), 0);
        for (std::size_t i = 0; i < n_ind; ++i) {
            const double u = rng.uniform();
            const unsigned code = u < 0.01 ? 1u : u < c0 ? 0u : u < c2 ? 2u : 3u;
            packed[i >> 2] = static_cast<char>(packed[i >> 2] | static_cast<char>(code << ((i & 3) * 2)));
        }
        bed.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    }
    if (!bed || !bim || !fam) throw std::runtime_error("cannot write the benchmark fileset");
}

void bm_mmp_bfile(benchmark::State &state) {
    const auto n_ind = static_cast<std::size_t>(state.range(0));
    const auto n_snp = static_cast<std::size_t>(state.range(1));
    const vdx::test::scratch_dir scratch;
    const fs::path &dir = scratch.path();
    write_fileset(dir / "g", n_ind, n_snp);
    const char *threads = std::getenv("OPENBLAS_NUM_THREADS");
    const std::string cmd = "OPENBLAS_NUM_THREADS=" + std::string(threads ? threads : "2") + " '" +
                            command_path().string() + "' mmp --bfile '" + (dir / "g").string() + "' --out '" +
                            (dir / "g.mmp").string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("the command failed: " + cmd).c_str());
            break;
        }
    }
    state.counters["genotypes/s"] = benchmark::Counter(static_cast<double>(n_ind) * static_cast<double>(n_snp),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(bm_mmp_bfile)
    ->Args({500, 20000})
    ->Args({2000, 100000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
