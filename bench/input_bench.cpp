// Reading the MMp file of 2000 individuals (generated here, about 44 MB) and
// building its weight matrix. read_mmp_matrix_ reports MB/s of file read,
// with its fresh allocation of the matrix and its log lines. Two reader
// baselines on a matrix that stays allocated: rows parsed into one buffer and
// never stored, and rows stored straight into the column-major matrix, one
// scattered value per column, as read_mmp_matrix_ stores them.
//
// With VDX_BENCH_MMP=<file> (and VDX_BENCH_MMP_ID=<identifier length>,
// default 6) the read of that file alone is timed as well, each iteration a
// fresh read_mmp_matrix_ with VDX_NUM_THREADS as set: a cohort's file kept
// in the page cache, read by the worker threads.
#include "base/analysis_state.h"
#include "formats/free_form_reader.h"
#include "text/text_output.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t n_individuals = 2000;

// The state that read_mmp_matrix_ needs to read `file`, with its log in the
// directory `log_dir`.
void prepare_read(const std::string &log_dir, const std::string &file, std::int32_t l_id) {
    using namespace vdx;
    deallocate_arrays_();
    assign_text(state::data_dir, sizeof state::data_dir, log_dir);
    state::l_dir = static_cast<std::int32_t>(log_dir.size());
    assign_text(state::ext, sizeof state::ext, "bench");
    assign_text(state::mmp_file, sizeof state::mmp_file, file);
    state::l_id = l_id;
    state::max_sig_ev = 20;
    state::n_snp_use = -1;
    if (!run_log_is_open()) open_run_log("bench");
}

struct mmp_fixture {
    vdx::test::scratch_dir scratch;
    std::string dir = scratch.dir();
    std::string file;
    std::int64_t bytes = 0;

    mmp_fixture() {
        file = dir + "mmp2000.txt";
        std::FILE *f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) std::abort();
        std::mt19937_64 random(20261222);
        std::uniform_real_distribution<double> off_diagonal(-0.08, 0.12);
        std::vector<double> m(static_cast<std::size_t>(n_individuals) * n_individuals);
        for (std::int32_t i = 0; i < n_individuals; ++i) {
            for (std::int32_t j = 0; j <= i; ++j) {
                const double v = i == j ? 1.0 + off_diagonal(random) / 10 : off_diagonal(random);
                m[static_cast<std::size_t>(i) * n_individuals + j] = v;
                m[static_cast<std::size_t>(j) * n_individuals + i] = v;
            }
        }
        std::fprintf(f, "%d\n%d\n", n_individuals, 250000);
        for (std::int32_t i = 0; i < n_individuals; ++i) {
            std::fprintf(f, "IND%06d %d %d %d", i + 1, 1 + i % 2, 1 + (i / 2) % 2, 1 + i % 5);
            for (std::int32_t j = 0; j < n_individuals; ++j) {
                std::fprintf(f, " %.8f", m[static_cast<std::size_t>(i) * n_individuals + j]);
            }
            std::fputc('\n', f);
        }
        std::fclose(f);
        bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    }

    // The state that read_mmp_matrix_ needs, with its log in the scratch
    // directory.
    void prepare_state() const { prepare_read(dir, file, 10); }
};

const mmp_fixture &fixture() {
    static const mmp_fixture f;
    return f;
}

void BM_read_mmp_matrix(benchmark::State &st) {
    const mmp_fixture &f = fixture();
    for (auto _ : st) {
        st.PauseTiming();
        f.prepare_state();
        st.ResumeTiming();
        read_mmp_matrix_();
        benchmark::DoNotOptimize(vdx::mmp_data());
    }
    st.SetBytesProcessed(st.iterations() * f.bytes);
    vdx::close_run_log();
    deallocate_arrays_();
}
BENCHMARK(BM_read_mmp_matrix)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reads every record with the reader alone; `strided` stores each row
// straight into a column-major matrix, otherwise rows go to one buffer.
void read_records(benchmark::State &st, bool strided) {
    const mmp_fixture &f = fixture();
    const auto n = static_cast<std::size_t>(n_individuals);
    std::vector<double> matrix(strided ? n * n : n);
    individual p{};
    for (auto _ : st) {
        vdx::free_form_reader in(f.file, "bench");
        std::int32_t count = 0, snps = 0;
        in.next_statement().integer(count).end();
        in.next_statement().integer(snps).end();
        for (std::size_t i = 0; i < n; ++i) {
            double *dest = strided ? matrix.data() + i : matrix.data();
            in.next_statement()
                .text(p.id, 10)
                .integer(p.sex)
                .integer(p.dx)
                .integer(p.group)
                .reals(dest, n, strided ? static_cast<std::ptrdiff_t>(n) : 1)
                .end();
        }
        in.close();
        benchmark::DoNotOptimize(matrix.data());
    }
    st.SetBytesProcessed(st.iterations() * f.bytes);
}
void BM_reader_rows_into_one_buffer(benchmark::State &st) { read_records(st, false); }
void BM_reader_rows_stored_by_stride(benchmark::State &st) { read_records(st, true); }
BENCHMARK(BM_reader_rows_into_one_buffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_reader_rows_stored_by_stride)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_transform_mmp_matrix(benchmark::State &st) {
    const mmp_fixture &f = fixture();
    f.prepare_state();
    read_mmp_matrix_();
    const auto n2 = static_cast<std::size_t>(n_individuals) * n_individuals;
    const std::vector<double> as_read(vdx::mmp_data(), vdx::mmp_data() + n2);
    for (auto _ : st) {
        st.PauseTiming();
        std::copy(as_read.begin(), as_read.end(), vdx::mmp_data());
        st.ResumeTiming();
        transform_mmp_matrix_();
        benchmark::DoNotOptimize(vdx::mmp_data());
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(n2 * sizeof(double)));
    vdx::close_run_log();
    deallocate_arrays_();
}
BENCHMARK(BM_transform_mmp_matrix)->Unit(benchmark::kMillisecond);

// The read of a cohort's MMp file alone (VDX_BENCH_MMP).
void BM_read_mmp_file(benchmark::State &st, const std::string &file, std::int32_t l_id) {
    const vdx::test::scratch_dir scratch;
    for (auto _ : st) {
        st.PauseTiming();
        prepare_read(scratch.dir(), file, l_id);
        st.ResumeTiming();
        read_mmp_matrix_();
        benchmark::DoNotOptimize(vdx::mmp_data());
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(file)));
    st.counters["individuals"] = vdx::state::n_ind;
    vdx::close_run_log();
    deallocate_arrays_();
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *file = std::getenv("VDX_BENCH_MMP"); file != nullptr && *file != '\0') {
        const char *id = std::getenv("VDX_BENCH_MMP_ID");
        const std::int32_t l_id = id != nullptr && *id != '\0' ? std::atoi(id) : 6;
        benchmark::RegisterBenchmark("BM_read_mmp_file", BM_read_mmp_file, std::string(file), l_id)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
