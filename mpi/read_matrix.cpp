// The MMp file into the distributed matrix, and its transformation into the
// weight matrix: the library's reading and transformation steps, with the
// matrix spread over the ranks instead of held by one process.
//
// A file in the ordinary form is read in parallel (parallel_text.h); any
// other is read by rank 0 with the library's reader, which also gives the
// library's message for a file it cannot read. Either way the rows go to
// their owners in batches, so no rank ever holds the whole matrix.
#include "parallel_text.h"
#include "redistribute.h"
#include "session.h"

#include "vardelmotrix_command.h"

#include "engine/input/cohort.h"
#include "formats/mmp_file_check.h"
#include "base/analysis_state.h"
#include "formats/free_form_reader.h"
#include "formats/grm_binary.h"
#include "text/text_output.h"
#include "base/worker_threads.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vdx::mpi {
namespace {

constexpr std::string_view routine = "read_mmp_matrix";
// Rows of the file read before they go to their owners: bounds the batch to
// a few tens of megabytes whatever the cohort.
constexpr std::int64_t values_per_batch = std::int64_t{1} << 22;

std::string_view mmp_file() { return view(state::mmp_file, sizeof state::mmp_file); }

// Rank 0: the library takes the header's counts and allocates the table.
matrix_counts &counts() { return *current().counts; }

void allocate_matrix(std::int64_t n) {
    session &s = current();
    s.n = n;
    s.w = local_matrix(matrix_layout::distributed(s.grid, n, n, s.options.block), "read_mmp_matrix", "mmp");
}

// The library's reader on rank 0 from the start of the file; the header is
// taken (logged) unless the parallel road took it already.
void read_with_library_reader(bool header_taken) {
    session &s = current();
    std::unique_ptr<free_form_reader> in;
    std::int64_t n = 0;
    if (s.grid.rank == 0) {
        in = std::make_unique<free_form_reader>(mmp_file(), routine);
        std::int32_t n_ind = 0, n_snp = 0;
        in->next_statement().integer(n_ind).end();
        if (!header_taken) counts().individuals(n_ind);
        in->next_statement().integer(n_snp).end();
        if (!header_taken) {
            counts().snps(n_snp);
            input::check_mmp_file_can_hold(mmp_file(), static_cast<std::uint64_t>(state::n_ind), in->is_regular_file(),
                                           in->size(), [&in] { return in->contains_any_of("*/,;"); });
            counts().allocate_table();
        }
        n = std::max(state::n_ind, 0);
    }
    share(n);
    if (!header_taken) allocate_matrix(n);

    const std::int64_t batch = std::max<std::int64_t>(1, values_per_batch / std::max<std::int64_t>(n, 1));
    std::vector<double> values;
    std::vector<std::int64_t> rows;
    const std::size_t l_id = s.grid.rank == 0 ? id_chars() : 0;
    individual *ind = s.grid.rank == 0 ? individuals() : nullptr;
    for (std::int64_t i0 = 0; i0 < n; i0 += batch) {
        const std::int64_t i1 = std::min(n, i0 + batch);
        rows.clear();
        if (s.grid.rank == 0) {
            // Values that a record leaves unset (null values, a slash) are 0,
            // as in the newly allocated matrix of the one-process run.
            values.assign(static_cast<std::size_t>((i1 - i0) * n), 0.0);
            for (std::int64_t i = i0; i < i1; ++i) {
                individual &p = ind[i];
                in->next_statement()
                    .text(p.id, l_id)
                    .integer(p.sex)
                    .integer(p.dx)
                    .integer(p.group)
                    .reals(values.data() + (i - i0) * n, static_cast<std::size_t>(n), 1)
                    .end();
                rows.push_back(i);
            }
        }
        deliver_rows(s.grid, rows, values.data(), s.w);
    }
    if (in) in->close();
}

// My elements of the lower triangle of PREFIX.grm.bin into w, read by the
// format's one reader a row at a time; the weight matrix's transformation
// mirrors them. The result is the place in the file (value of the packed
// triangle) of the first value that is not finite among mine, -1 when
// there is none.
std::int64_t fill_from_grm(const std::string &bin, std::int64_t n) {
    session &s = current();
    const grm::triangle_file file(bin, static_cast<std::size_t>(n));
    const matrix_layout &l = s.w.layout();
    std::atomic<std::int64_t> first_bad{std::numeric_limits<std::int64_t>::max()};
    // Rows on the rank's worker threads.
    parallel_for(l.local_rows(), grain_for(l.local_cols(), 8), [&](std::int64_t r0, std::int64_t r1) {
        std::int64_t bad = std::numeric_limits<std::int64_t>::max();
        std::vector<float> row;
        for (std::int64_t lr = r0; lr < r1; ++lr) {
            const std::int64_t i = l.rows.global(lr, l.myrow);
            row.resize(static_cast<std::size_t>(i + 1));
            file.read(static_cast<std::uint64_t>(i * (i + 1) / 2), row.size(), row.data());
            for (std::int64_t lc = 0; lc < l.local_cols(); ++lc) {
                const std::int64_t j = l.cols.global(lc, l.mycol);
                if (j > i) break;
                const float v = row[static_cast<std::size_t>(j)];
                if (!std::isfinite(v)) bad = std::min(bad, i * (i + 1) / 2 + j);
                s.w.at(lr, lc) = static_cast<double>(v);
            }
        }
        for (std::int64_t seen = first_bad.load(); bad < seen && !first_bad.compare_exchange_weak(seen, bad);) {
        }
    });
    const std::int64_t bad = first_bad.load();
    return bad == std::numeric_limits<std::int64_t>::max() ? -1 : bad;
}

}  // namespace

void read_again_everywhere() {
    session &s = current();
    allocate_matrix(s.n);
    switch (s.road) {
    case input_road::parallel_text: {
        std::vector<record_head> heads;
        if (read_records_in_parallel(s.grid, s.text_path, s.records_offset, s.n,
                                     static_cast<std::size_t>(s.id_width), s.w, heads)) {
            return;
        }
        // The file changed since: the library's reader takes it or ends the run.
        read_with_library_reader(true);
        return;
    }
    case input_road::library_reader: read_with_library_reader(true); return;
    // Read before, with every value finite.
    case input_road::grm: static_cast<void>(fill_from_grm(s.options.grm_prefix + ".grm.bin", s.n)); return;
    case input_road::none: return;
    }
}

void read_mmp_everywhere() {
    session &s = current();
    std::string path;
    std::int64_t header[3] = {0, 0, 0};  // taken, individuals, offset of the records
    if (s.grid.rank == 0) {
        path = std::string(trim_trailing_blanks(mmp_file()));
        const mapped_text file(path);
        const text_header h = scan_header(file);
        if (h.taken) {
            counts().individuals(h.n_ind);
            counts().snps(h.n_snp);
            input::check_mmp_file_can_hold(mmp_file(), static_cast<std::uint64_t>(state::n_ind), true,
                                           static_cast<std::uint64_t>(file.size()), [&file] {
                                               return std::find_if(file.begin(), file.end(), [](char c) {
                                                          return c == '*' || c == '/' || c == ',' || c == ';';
                                                      }) != file.end();
                                           });
            counts().allocate_table();
            header[0] = 1;
            header[1] = std::max(state::n_ind, 0);
            header[2] = h.records_offset;
        }
    }
    share(path);
    MPI_Bcast(header, 3, MPI_INT64_T, 0, MPI_COMM_WORLD);
    const bool header_taken = header[0] == 1;
    if (header_taken) {
        allocate_matrix(header[1]);
        std::vector<record_head> heads;
        const std::size_t l_id = s.grid.rank == 0 ? id_chars() : 0;
        std::int64_t id_chars = static_cast<std::int64_t>(l_id);
        share(id_chars);
        if (read_records_in_parallel(s.grid, path, header[2], header[1], static_cast<std::size_t>(id_chars), s.w,
                                     heads)) {
            s.road = input_road::parallel_text;
            s.text_path = path;
            s.records_offset = header[2];
            s.id_width = id_chars;
            report("MMp file read in parallel");
            if (s.grid.rank == 0) {
                individual *ind = individuals();
                for (const record_head &h : heads) {
                    individual &p = ind[h.index];
                    std::memcpy(p.id, h.id, id_length);
                    p.sex = h.sex;
                    p.dx = h.dx;
                    p.group = h.group;
                }
            }
            return;
        }
    }
    read_with_library_reader(header_taken);
    s.road = input_road::library_reader;
    report("MMp file read by rank 0 with the library's reader");
}

// A binary relationship matrix: PREFIX.grm.id names the individuals (FID
// IID per line), PREFIX.grm.bin holds the lower triangle with the diagonal
// row by row as float32, PREFIX.grm.N.bin the SNP count of each pair in the
// same layout. Every rank reads its own elements; the values are widened
// exactly to double, as `vardelmotrix mmp --grm` writes them.
void read_grm_everywhere() {
    session &s = current();
    const settings &o = s.options;
    const std::string bin = o.grm_prefix + ".grm.bin";
    std::int64_t n = 0;
    if (s.grid.rank == 0) {
        std::vector<command::grm_individual> people;
        try {
            // As `vardelmotrix mmp --grm` takes them.
            people = command::read_grm_individuals(o.grm_prefix, o.fam_file, o.group_file, o.iid_only);
        } catch (const std::runtime_error &e) {
            fail("read_grm", e.what());
        }
        n = static_cast<std::int64_t>(people.size());
        try {
            grm::check_triangle_size(bin, static_cast<std::size_t>(n));
        } catch (const grm::grm_error &e) {
            fail("read_grm", bin, e.what());
        }
        // The counts are logged once the SNP count is known too.
        state::n_ind = static_cast<std::int32_t>(n);
        counts().allocate_table();
        individual *ind = individuals();
        const std::size_t l_id = id_chars();
        for (std::int64_t i = 0; i < n; ++i) {
            const command::grm_individual &p = people[static_cast<std::size_t>(i)];
            std::memcpy(ind[i].id, p.id.data(), std::min(p.id.size(), l_id));
            ind[i].sex = p.sex;
            ind[i].dx = p.dx;
            ind[i].group = p.group;
        }
    }
    share(n);
    allocate_matrix(n);

    // A value that is not finite is no relationship: refused, as `vardelmotrix
    // mmp --grm` refuses it, rather than spread through the weights (a NaN
    // would count as no relationship at all, silently).
    std::int64_t first_bad = fill_from_grm(bin, n);
    if (first_bad < 0) first_bad = std::numeric_limits<std::int64_t>::max();
    MPI_Allreduce(MPI_IN_PLACE, &first_bad, 1, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
    if (s.grid.rank == 0 && first_bad != std::numeric_limits<std::int64_t>::max()) {
        std::int64_t i = 0;
        while ((i + 1) * (i + 2) / 2 <= first_bad) ++i;
        const std::int64_t j = first_bad - i * (i + 1) / 2;
        float value = 0.0f;
        grm::triangle_file(bin, static_cast<std::size_t>(n)).read(static_cast<std::uint64_t>(first_bad), 1, &value);
        const individual *ind = individuals();
        const auto id = [&](std::int64_t k) {
            return std::string(trim_trailing_blanks(std::string_view(ind[k].id, id_length)));
        };
        fail("read_grm", bin,
             std::string("holds ") + (std::isnan(value) ? "NaN" : value > 0 ? "+Infinity" : "-Infinity") +
                 " for " + id(i) + " and " + id(j) + " (row " + std::to_string(i + 1) + ", column " +
                 std::to_string(j + 1) + "): every value must be finite; remove these individuals or mend the matrix");
    }
    s.road = input_road::grm;

    // The SNP count: given, or the mean of the pair counts, each rank
    const std::int64_t pairs = n * (n + 1) / 2;
    // summing a share of them.
    std::int64_t snps = o.snps;
    if (snps < 0) {
        const std::string counts_file = o.grm_prefix + ".grm.N.bin";
        double sums[2] = {0.0, 0.0};
        try {
            const grm::triangle_file counts(counts_file, static_cast<std::size_t>(n));
            const std::int64_t first = pairs * s.grid.rank / s.grid.size;
            const std::int64_t last = pairs * (s.grid.rank + 1) / s.grid.size;
            constexpr std::int64_t window = std::int64_t{1} << 20;
            std::vector<float> c(static_cast<std::size_t>(std::min(window, std::max<std::int64_t>(last - first, 0))));
            for (std::int64_t k0 = first; k0 < last; k0 += window) {
                const std::int64_t k1 = std::min(last, k0 + window);
                counts.read(static_cast<std::uint64_t>(k0), static_cast<std::size_t>(k1 - k0), c.data());
                for (std::int64_t k = k0; k < k1; ++k) sums[0] += static_cast<double>(c[static_cast<std::size_t>(k - k0)]);
            }
        } catch (const grm::grm_error &) {
            sums[1] = 1.0;
        }
        MPI_Allreduce(MPI_IN_PLACE, sums, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        const double mean = pairs > 0 ? std::round(sums[0] / static_cast<double>(pairs)) : -1.0;
        if (s.grid.rank == 0 && (sums[1] != 0.0 || !(mean >= 0.0 && mean <= 2147483647.0))) {
            fail("read_grm", counts_file,
                 "does not hold a usable SNP count for every pair of the " + std::to_string(n) +
                     " individuals; give --snps");
        }
        snps = static_cast<std::int64_t>(mean);
    }
    if (s.grid.rank == 0) {
        counts().individuals(static_cast<std::int32_t>(n));
        counts().snps(static_cast<std::int32_t>(snps));
    }
    report("binary relationship matrix read");
}

}  // namespace vdx::mpi
