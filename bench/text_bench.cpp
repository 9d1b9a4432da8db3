// Speed of free-form reading and of field rendering.
//
//   read_mmp_text      an MMp-like text of about 100 MB (identifier, three
//                      codes and a row of numbers per individual) read as
//                      the MMp reader does, one statement per record; the
//                      bytes per second include taking the file into memory
//                      (warm page cache).
//   render_ES13_5      the distance field, fast road with its hand-offs;
//   to_chars_ES13_5    std::to_chars with precision 5 alone, the baseline;
//   render_F10_6       the eigenvector field of the cluster file;
//   write_ES13_5_lines composing lines of 1000 ES13.5 fields into a file.
//
// Before timing, render_ES13_5 is checked against std::to_chars on ten
// million random doubles; a single difference aborts the program.
#include "formats/free_form_reader.h"
#include "text/result_text.h"
#include "text/text_field.h"
#include "text/text_output.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/mman.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Files of this program, in one scratch directory removed at exit.
std::string scratch_file(const char *name) {
    static const vdx::test::scratch_dir dir;
    return dir.file(name);
}

struct mmp_text {
    std::string path;
    std::size_t bytes = 0;
    int n = 0;
    // Values as "%.9f", or in the shortest form that reads back to the same
    // double (std::to_chars), as the mmp command of the CLI writes them.
    explicit mmp_text(bool shortest) {
        path = scratch_file(shortest ? "mmp-shortest.txt" : "mmp.txt");
        n = 2900;
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> u(-0.05, 0.05);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) std::abort();
        std::string line;
        char buf[64];
        std::fprintf(f, "%d\n%d\n", n, 500000);
        for (int i = 0; i < n; ++i) {
            line.clear();
            std::snprintf(buf, sizeof buf, "IND%06d %d %d %d", i + 1, 1 + i % 2, 1 + i % 3 / 2, 1 + i % 4);
            line += buf;
            for (int j = 0; j < n; ++j) {
                const double v = i == j ? 1.0 + u(rng) : u(rng);
                if (shortest) {
                    buf[0] = ' ';
                    line.append(buf, std::to_chars(buf + 1, buf + sizeof buf, v).ptr);
                } else {
                    std::snprintf(buf, sizeof buf, " %.9f", v);
                    line += buf;
                }
            }
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), f);
            bytes += line.size();
        }
        std::fclose(f);
    }
    ~mmp_text() { std::filesystem::remove(path); }
};

// state.range(0): 1 stores each record as a column of the matrix (as the
// MMp reader does, value j of record i at (i, j)); 0 stores it as a row, to
// show the parsing alone without the strided stores. state.range(1): 1 for
// values in the shortest round-trip form, 0 for "%.9f". state.range(2): 1
// advises the matrix for huge pages (the strided stores of a column touch
// one 4 KiB page per value otherwise).
void read_mmp_text(benchmark::State &state) {
    static const mmp_text fixed_text(false);
    static const mmp_text shortest_text(true);
    const mmp_text &text = state.range(1) != 0 ? shortest_text : fixed_text;
    const bool by_column = state.range(0) != 0;
    // Allocated as the shared state allocates its arrays (calloc), touched
    // once before timing.
    const std::size_t cells = static_cast<std::size_t>(text.n) * static_cast<std::size_t>(text.n);
    std::unique_ptr<double, decltype(&std::free)> matrix(static_cast<double *>(std::calloc(cells, sizeof(double))),
                                                         &std::free);
    if (state.range(2) != 0) ::madvise(matrix.get(), cells * sizeof(double), MADV_HUGEPAGE);
    std::memset(matrix.get(), 0, cells * sizeof(double));
    double *const mmp = matrix.get();
    char id[35];
    for (auto _ : state) {
        vdx::free_form_reader r(text.path, "bench");
        std::int32_t n = 0, n_snp = 0;
        r.next_statement().integer(n).end();
        r.next_statement().integer(n_snp).end();
        for (int i = 0; i < n; ++i) {
            std::int32_t sex, dx, group;
            r.next_statement()
                .text(id, sizeof id)
                .integer(sex)
                .integer(dx)
                .integer(group)
                .reals(by_column ? mmp + i : mmp + static_cast<std::ptrdiff_t>(i) * n,
                       static_cast<std::size_t>(n), by_column ? n : 1)
                .end();
        }
        benchmark::DoNotOptimize(mmp);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.bytes));
}
BENCHMARK(read_mmp_text)->Args({1, 0, 0})->Args({0, 0, 0})->Args({1, 1, 0})->Args({1, 0, 1})->Args({1, 1, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Only taking the file into memory.
void load_mmp_text(benchmark::State &state) {
    static const mmp_text text(false);
    for (auto _ : state) {
        vdx::free_form_reader r(text.path, "bench");
        benchmark::DoNotOptimize(&r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.bytes));
}
BENCHMARK(load_mmp_text)->Unit(benchmark::kMillisecond);

// Distances and eigenvector values: mostly ordinary magnitudes, some random
// bit patterns for every exponent.
std::vector<double> sample_values(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> v(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k % 8 == 7) {
            double x;
            do x = std::bit_cast<double>(rng());
            while (!std::isfinite(x));
            v[k] = x;
        } else {
            v[k] = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 8) - 4);
        }
    }
    return v;
}

void check_scientific_against_to_chars() {
    const std::vector<double> v = sample_values(10'000'000, 99);
    char a[32], b[64];
    for (double x : v) {
        vdx::render_scientific(a, x, 13, 5);
        const auto r = std::to_chars(b, b + sizeof b - 1, std::fabs(x), std::chars_format::scientific, 5);
        *r.ptr = '\0';
        // Mantissa digits and exponent as to_chars gives them.
        const char *digits = a + 2;  // "  d.ddddd" or " -d.ddddd"
        const char *e = static_cast<const char *>(std::memchr(b, 'e', static_cast<std::size_t>(r.ptr - b)));
        const int exp10 = std::atoi(e + 1);
        char exp_text[8];
        if (exp10 >= -99 && exp10 <= 99) std::snprintf(exp_text, sizeof exp_text, "E%+03d", exp10);
        else std::snprintf(exp_text, sizeof exp_text, "%+04d", exp10);
        if (std::memcmp(digits, b, 7) != 0 || std::memcmp(a + 9, exp_text, 4) != 0 ||
            (std::signbit(x) && a[1] != '-')) {
            std::fprintf(stderr, "ES13.5 differs from to_chars for %a: \"%.13s\" \"%.*s\"\n", x, a,
                         static_cast<int>(r.ptr - b), b);
            std::abort();
        }
    }
}

void render_ES13_5(benchmark::State &state) {
    static const bool checked = (check_scientific_against_to_chars(), true);
    benchmark::DoNotOptimize(checked);
    const std::vector<double> v = sample_values(1 << 20, 5);
    std::vector<char> out(v.size() * 13);
    for (auto _ : state) {
        char *o = out.data();
        for (double x : v) o = vdx::render_scientific(o, x, 13, 5);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(render_ES13_5)->Unit(benchmark::kMillisecond);

// The distance matrix's fields: positive distances of a few decades, through
// the fast path of the result files.
void render_ES13_5_distances(benchmark::State &state) {
    std::mt19937_64 rng(11);
    std::vector<double> v(1 << 20);
    for (double &x : v) x = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 4) - 3);
    std::vector<char> out(v.size() * 13);
    for (auto _ : state) {
        char *o = out.data();
        for (double x : v) o = vdx::render_es13_5(o, x);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(render_ES13_5_distances)->Unit(benchmark::kMillisecond);

void to_chars_ES13_5(benchmark::State &state) {
    const std::vector<double> v = sample_values(1 << 20, 5);
    std::vector<char> out(v.size() * 16);
    for (auto _ : state) {
        char *o = out.data();
        for (double x : v) o = std::to_chars(o, o + 16, x, std::chars_format::scientific, 5).ptr;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(to_chars_ES13_5)->Unit(benchmark::kMillisecond);

void render_F10_6(benchmark::State &state) {
    std::vector<double> v = sample_values(1 << 20, 6);
    for (double &x : v) x = std::fmod(x, 1.0);
    std::vector<char> out(v.size() * 10);
    for (auto _ : state) {
        char *o = out.data();
        for (double x : v) o = vdx::render_fixed(o, x, 10, 6);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(render_F10_6)->Unit(benchmark::kMillisecond);

void write_ES13_5_lines(benchmark::State &state) {
    const std::vector<double> v = sample_values(1000, 7);
    const std::string path = scratch_file("lines.txt");
    static const vdx::layout_entry row[] = {vdx::A, {100000, vdx::ES(13, 5)}};
    const int lines = 1000;
    for (auto _ : state) {
        vdx::output_file f(path, "bench");
        for (int l = 0; l < lines; ++l) {
            vdx::line_composer c(f, row, "bench");
            c << std::string_view("IND000001 ");
            for (double x : v) c << x;
        }
        f.close();
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(write_ES13_5_lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
