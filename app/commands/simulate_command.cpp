/*
 * Turns command-line settings into a synthetic cohort on disk, ready for a run: the matrix, an
 * exclusion list, a parameter file that points at both, and a table of the true ancestry. The
 * callback checks the settings and the machine's memory, plan_paths fixes the names, the
 * directories are created, the cohort is simulated and write_cohort_files writes it. The text
 * files other than the matrix go through crlf_file, whose close() must be called for the last
 * block to reach the disk. Errors travel as exceptions to the callback, which turns them into exit
 * status 1 or 2.
 */
#include "commands/simulate_command.h"

#include "common/library_fields.h"
#include "formats/mmp_text.h"
#include "genotypes/mmp_files.h"
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vdx::cli {
namespace {

// Lengths of the parameter file's text variables: longer values are cut.
constexpr std::size_t path_length = file_name_chars;
constexpr std::size_t data_dir_length = data_dir_chars;
constexpr std::size_t ext_length = ext_chars;

// A text file whose every line ends with CR LF, written in large blocks.
class crlf_file {
public:
    // path_ is declared before f_, so it already holds the name when fopen reads it; swapping the
    // two members would break this. Binary mode keeps the CR LF pairs exactly as end_line() puts
    // them.
    explicit crlf_file(std::string path) : path_(std::move(path)), f_(std::fopen(path_.c_str(), "wb")) {
        if (f_ == nullptr) throw std::runtime_error("cannot create " + path_ + ": " + std::strerror(errno));
        buffer_.reserve(1 << 20);
    }
    // Finds an open file only when close() was not reached or failed, as when an exception
    // unwinds. It does not flush, so text still in the buffer is dropped.
    ~crlf_file() {
        if (f_ != nullptr) std::fclose(f_);
    }
    crlf_file(const crlf_file &) = delete;
    crlf_file &operator=(const crlf_file &) = delete;

    // Gives the buffer itself, to append to: it may still hold earlier finished lines, so it must
    // not be assigned or cleared. The reference stays valid across flushes, as they empty the same
    // string.
    std::string &line() { return buffer_; }
    void end_line() {
        buffer_ += "\r\n";
        if (buffer_.size() >= (1u << 20)) flush();
    }
    // Must come last and only once, since later writes would have no file. fclose can report a
    // write error that fwrite did not see, so its result is checked; f_ is cleared before the
    // throw to keep the destructor from closing the file again.
    void close() {
        flush();
        const int rc = std::fclose(f_);
        f_ = nullptr;
        if (rc != 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    }

private:
    // An empty buffer writes nothing. A short write throws before the buffer is cleared.
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), f_) != buffer_.size())
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        buffer_.clear();
    }
    std::string path_;
    std::FILE *f_;
    std::string buffer_;
};

// The current directory adds no prefix, which keeps the name short for the parameter file's limit:
// "." and "a.mmp" give "a.mmp", while "out" and "out/" both give "out/a.mmp".
std::string join_path(const std::string &dir, const std::string &file) {
    if (dir.empty() || dir == ".") return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// A text value of the parameter file in quotation marks: paths hold slashes,
// which end an unquoted value. A doubled mark stands for one.
std::string quoted(const std::string &text) {
    // For example, a"b becomes "a""b".
    std::string q = "\"";
    for (const char c : text) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

// The longest 64-bit value, the lowest negative one, has 20 characters, so 24 suffice. to_chars
// writes no terminating null; r.ptr marks the end.
void append_int(std::string &s, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// The simulated MMp matrix: n x n doubles.
double matrix_bytes(std::int32_t n) { return 8.0 * static_cast<double>(n) * static_cast<double>(n); }

// When the system does not tell its memory, the answer is a number so large that the size check
// before the simulation lets every cohort pass.
double physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e300;
}

// 1073741824 bytes are one GiB: 20000 individuals need 3.2e9 bytes, shown as 2.98 GiB.
std::string matrix_size_text(std::int32_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g GiB (the machine has %.3g GiB)", matrix_bytes(n) / 1073741824.0,
                  physical_memory_bytes() / 1073741824.0);
    return text;
}

}  // namespace

simulate_paths plan_paths(const simulate_files &f) {
    simulate_paths p;
    p.mmp = join_path(f.out_dir, f.name + ".mmp");
    p.exclusion = join_path(f.out_dir, f.name + "_exclude.txt");
    p.params = join_path(f.out_dir, f.name + "_params.txt");
    p.truth = join_path(f.out_dir, f.name + "_truth.txt");
    std::string dir = f.results_dir.empty() ? f.out_dir : f.results_dir;
    // The output directory is recognised only by its closing separator.
    if (dir.empty() || dir == ".") dir = "./";
    if (dir.back() != '/') dir += '/';
    p.data_dir = dir;
    if (f.ext.empty() || f.ext.size() > ext_length)
        throw std::invalid_argument("--ext must have 1 to 5 characters");
    // The extension is written without quotation marks, so a separator in it would end the value
    // early.
    if (f.ext.find_first_of(" \t,;/\\'\"") != std::string::npos)
        throw std::invalid_argument("--ext cannot hold blanks, separators or quotation marks");
    // Only these two file paths are stored in the parameter file; the parameter file's own path
    // and the truth table's are not.
    for (const std::string *path : {&p.mmp, &p.exclusion})
        if (path->size() > path_length)
            throw std::invalid_argument("the path " + *path + " is longer than the 50 characters a parameter file keeps; use a shorter --out or --name");
    // The separator must be followed by a blank inside the 150 characters.
    if (p.data_dir.size() > data_dir_length - 1)
        throw std::invalid_argument("the output directory " + p.data_dir + " is longer than 149 characters");
    if (p.data_dir.find(' ') != std::string::npos)
        throw std::invalid_argument("the output directory cannot hold a blank: the directory part ends at a separator followed by a blank");
    return p;
}

// The directories must exist already. The exclusion list is drawn before the truth table is
// written, because the table's excluded column is looked up in it.
void write_cohort_files(const simulated_cohort &cohort, const cohort_settings &settings,
                        const simulate_files &files, const simulate_paths &paths) {
    const std::size_t n = cohort.people.size();

    {
        std::vector<mmp_individual> written(n);
        for (std::size_t i = 0; i < n; ++i) {
            const simulated_individual &p = cohort.people[i];
            written[i].id = p.id;
            written[i].sex = p.sex;
            written[i].dx = p.dx;
            written[i].group = p.group;
        }
        // Column i is row i: the matrix is symmetric.
        const double *matrix = cohort.mmp.data();
        // The function given here reads the cohort's matrix in place, without a copy, so the
        // cohort must stay unchanged during the call.
        write_mmp_file(
            paths.mmp, written, cohort.snps, [matrix, n](std::size_t i, std::size_t j) { return matrix[i * n + j]; },
            1, files.precision);
    }

    // The exclusion list: a few individuals drawn without replacement from a
    // stream of its own, so that excluding more does not change the cohort.
    std::vector<std::size_t> excluded;
    {
        // The same seed gives the same list again. The raw generator output is used with a
        // remainder, because the standard fixes that sequence but leaves the results of its
        // distributions to each library.
        std::mt19937_64 pick(settings.seed ^ 0x9e3779b97f4a7c15ULL);
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        // A negative request counts as 0 and one above n as n, so left is at least 1 in the loop
        // and the remainder is defined.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(files.exclude, 0)), n);
        // A partial shuffle: the first k places hold those already drawn, and the next comes from
        // the rest. With n = 5, a first draw of 7 gives j = 0 + 7 % 5 = 2, so individual 2 moves
        // to the front and cannot come again. A larger count only extends the same picks.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t left = n - k;
            const std::size_t j = k + static_cast<std::size_t>(pick() % left);
            std::swap(all[k], all[j]);
            excluded.push_back(all[k]);
        }
        // Puts the file in cohort order, and the binary search for the truth table needs the list
        // sorted.
        std::sort(excluded.begin(), excluded.end());
        // Created even when nobody is excluded, since the parameter file names it in any case.
        crlf_file ex(paths.exclusion);
        for (const std::size_t i : excluded) {
            ex.line() += cohort.people[i].id;
            ex.end_line();
        }
        ex.close();
    }

    {
        // The first identifier sets the length for the whole file, so the cohort's identifiers
        // must share one length. An empty cohort gets 1.
        const std::size_t id_length = cohort.people.empty() ? 1 : cohort.people[0].id.size();
        crlf_file par(paths.params);
        std::string &s = par.line();
        // Writes one line: the value, four blanks, then a remark, such as "sim/" in its quotation
        // marks followed by the words on the output directory. The lines carry no key, so the
        // order of the calls below is what tells the values apart and must be kept.
        auto value = [&](const std::string &v, const char *remark) {
            s += v;
            s += "    ";
            s += remark;
            par.end_line();
        };
        value(files.ext, "extension of every output file name");
        value(quoted(paths.data_dir), "output directory (ends in /)");
        value(quoted(paths.mmp), "MMp matrix file");
        value(quoted(paths.exclusion), "exclusion file");
        value(std::to_string(id_length), "identifier length");
        value(std::to_string(files.min_cluster), "minimum cluster size");
        value(std::to_string(files.output_level), "output level (2 = detailed)");
        value(std::to_string(files.max_dims), "maximum number of significant dimensions (-1 = from the data)");
        value(std::to_string(files.snp_use), "SNP number used (-1 = from the data)");
        par.close();
    }

    {
        crlf_file truth(paths.truth);
        std::string &s = truth.line();
        s += "id kind population group sex dx excluded";
        // One column for each population; the rows write one number per entry of ancestry, so the
        // two counts must agree for the columns to line up.
        for (std::int32_t k = 1; k <= settings.populations; ++k) s += " q" + std::to_string(k);
        truth.end_line();
        char number[formats::mmp_value_chars];
        for (std::size_t i = 0; i < n; ++i) {
            const simulated_individual &p = cohort.people[i];
            s += p.id;
            s += p.kind == ancestry_kind::pure ? " pure " : p.kind == ancestry_kind::admixed ? " admixed " : " outlier ";
            // The order must match the header: population, group, sex, dx. Each value brings the
            // blank after it, so the excluded flag follows directly.
            for (const std::int32_t v : {p.population, p.group, p.sex, p.dx}) {
                append_int(s, v);
                s += ' ';
            }
            s += std::binary_search(excluded.begin(), excluded.end(), i) ? '1' : '0';
            for (const double q : p.ancestry) {
                s += ' ';
                s.append(number, formats::format_mmp_value(number, q, 6));  // as MMp values, to six digits
            }
            truth.end_line();
        }
        truth.close();
    }
}

// The option fields are bound by reference and filled during parsing, after this function has
// returned; the callback's copies of the shared pointers keep them alive until then.
void add_simulate_command(CLI::App &app) {
    auto settings = std::make_shared<cohort_settings>();
    auto files = std::make_shared<simulate_files>();
    CLI::App *sim = app.add_subcommand(
        "simulate",
        "write a synthetic cohort: an MMp file, a parameter file, an exclusion file and a truth table");
    sim->footer(
        "Populations drift from one ancestor by the Balding-Nichols model with the given Fst; admixed\n"
        "individuals mix them with Dirichlet(1) proportions; far outliers come from private populations.\n"
        "MMp is the genetic relationship matrix of the standardised genotypes, Z Z' / n_snp.\n"
        "Paths in the parameter file are relative to the directory the simulation ran in.\n");
    sim->add_option("-n,--individuals", settings->individuals, "number of individuals")->capture_default_str();
    sim->add_option("-s,--snps", settings->snps, "number of SNPs")->capture_default_str();
    sim->add_option("-k,--populations", settings->populations, "number of populations")->capture_default_str();
    sim->add_option("--fst", settings->fst, "Fst of each population from the ancestor")->capture_default_str();
    sim->add_option("--admixed", settings->admixed, "individuals of mixed ancestry")->capture_default_str();
    sim->add_option("--outliers", settings->outliers, "individuals from private far populations")->capture_default_str();
    sim->add_option("--outlier-fst", settings->outlier_fst, "Fst of each outlier's population")->capture_default_str();
    // The comma splits one argument into several values: 0.2,0.5 gives two.
    sim->add_option("--case-fraction", settings->case_fraction,
                    "probability of being a case: one value, or one per population")
        ->delimiter(',')
        ->capture_default_str();
    sim->add_option("--seed", settings->seed, "seed of the random numbers")->capture_default_str();
    sim->add_option("--block", settings->block, "SNPs per genotype block (memory: individuals x block doubles)")
        ->capture_default_str();
    sim->add_option("-o,--out", files->out_dir, "directory of the files written (created when missing)")
        ->capture_default_str();
    sim->add_option("--name", files->name, "common stem of the file names")->capture_default_str();
    sim->add_option("--ext", files->ext, "extension the run puts in every output file name")->capture_default_str();
    sim->add_option("--results", files->results_dir,
                    "output directory of the run, created when missing (default: the --out directory)");
    sim->add_option("--min-cluster", files->min_cluster, "minimum cluster size of the parameter file")
        ->capture_default_str();
    sim->add_option("--output-level", files->output_level, "output level of the parameter file (2 = detailed)")
        ->capture_default_str();
    sim->add_option("--max-dims", files->max_dims, "maximum number of significant dimensions (-1 = from the data)")
        ->capture_default_str();
    sim->add_option("--snp-use", files->snp_use, "SNP number of the parameter file (-1 = from the data)")
        ->capture_default_str();
    sim->add_option("--exclude", files->exclude, "individuals listed in the exclusion file")->capture_default_str();
    sim->add_option("--precision", files->precision,
                    "significant digits of the MMp values (0 = shortest exact round-trip)")
        ->capture_default_str();

    // Runs once the subcommand has been parsed. The order matters: settings, memory, precision and
    // names are all checked before the first directory is made, so a refused command leaves
    // nothing behind.
    sim->callback([settings, files] {
        try {
            check_settings(*settings);
            // The n x n matrix is the most the simulation holds: refuse what
            // the machine cannot hold before any work.
            if (matrix_bytes(settings->individuals) > physical_memory_bytes()) throw std::bad_alloc();
            // 17 significant digits are enough to read any double back exactly, so more would add
            // nothing.
            if (files->precision < 0 || files->precision > 17)
                throw std::invalid_argument("--precision must lie between 0 and 17");
            const simulate_paths paths = plan_paths(*files);
            // The run cannot open its log in an output directory that is missing.
            for (const std::string &d : {files->out_dir, paths.data_dir})
                if (!d.empty()) std::filesystem::create_directories(d);
            const simulated_cohort cohort = simulate_cohort(*settings);
            write_cohort_files(cohort, *settings, *files, paths);
            std::printf("wrote %d individuals, %d SNPs, %d populations (Fst %g)\n", settings->individuals,
                        settings->snps, settings->populations, settings->fst);
            std::printf("  %s\n  %s\n  %s\n  %s\n", paths.params.c_str(), paths.mmp.c_str(),
                        paths.exclusion.c_str(), paths.truth.c_str());
            std::printf("run it with: vardelmotrix run %s\n", paths.params.c_str());
        } catch (const std::bad_alloc &) {
            // Reached by the size check above and also by an allocation that fails later. This
            // handler must stand before the one for std::exception, from which bad_alloc derives,
            // or status 1 would never be given.
            std::fprintf(stderr, "vardelmotrix simulate: out of memory: %d individuals need a matrix of %s\n",
                         settings->individuals, matrix_size_text(settings->individuals).c_str());
            throw CLI::RuntimeError(1);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vardelmotrix simulate: %s\n", e.what());
            // Any other failure, a bad setting or a file that cannot be written, ends with status
            // 2.
            throw CLI::RuntimeError(2);
        }
    });
}

}  // namespace vdx::cli
