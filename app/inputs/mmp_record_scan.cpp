// The MMp file.
#include "inputs/mmp_record_scan.h"

#include "formats/mmp_record_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vdx::cli::check_detail {
namespace {

// The values above the diagonal, kept as float32 until their mirror images
// below the diagonal arrive. Rows come in order, so each row's values below
// the diagonal are compared with a column of what came before: the values
// are stored by columns (column j holds rows 0..j-1), and the rows of a
// block are collected first and then moved in column pieces, so that neither
// the stores nor the reads stride across the whole triangle one value at a
// time.
class triangle_store {
public:
    // Both the size of the row buffer and the rhythm of the moves depend on this. put() finds its
    // slot with i % block and mirror() with i - block_start_; the two agree because records come
    // in order and block_start_ is then a multiple of block.
    static constexpr std::int64_t block = 64;

    explicit triangle_store(std::int64_t n) : n_(n) {
        // There are n(n-1)/2 values above the diagonal at 4 bytes each: n = 5 gives 10 values and
        // 40 bytes. The product n(n-1) is even, so halving it loses nothing, and for n of 0 or
        // less the second factor makes the size 0.
        const auto bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n > 0 ? n - 1 : 0) / 2 * 4;
        // Over the limit nothing is allocated and kept() stays false. Callers must ask kept()
        // before put(), mirror() or row_done(), which index the buffers unchecked. A single record
        // has nothing above the diagonal.
        if (bytes <= most_triangle_bytes && n > 1) {
            columns_.resize(static_cast<std::size_t>(bytes / 4));
            rows_.resize(static_cast<std::size_t>(block * n));
            kept_ = true;
        }
    }
    bool kept() const { return kept_; }

    // Value j of record i, j > i.
    void put(std::int64_t i, std::int64_t j, float v) { rows_[static_cast<std::size_t>((i % block) * n_ + j)] = v; }
    // The value of record j at position i that row i's value mirrors, j > i.
    float mirror(std::int64_t i, std::int64_t j) const {
        // Rows of the current block still lie in rows_, earlier ones in columns_. With n = 100 and
        // block_start_ = 64, value (65, 70) is at rows_[1 * 100 + 70], while value (10, 70) is at
        // columns_[70 * 69 / 2 + 10] = columns_[2425].
        if (i >= block_start_) return rows_[static_cast<std::size_t>((i - block_start_) * n_ + j)];
        return columns_[static_cast<std::size_t>(j * (j - 1) / 2 + i)];
    }
    // After record i: a full block moves into the columns.
    void row_done(std::int64_t i) {
        // Moves happen when a block is full or the last row is in: for n = 100, after i = 63 and
        // after i = 99.
        if ((i + 1) % block != 0 && i + 1 != n_) return;
        const std::int64_t end = i + 1;
        // Column block_start_ and those before it hold no row of this block, since column j ends
        // at row j - 1.
        for (std::int64_t j = block_start_ + 1; j < n_; ++j) {
            float *column = columns_.data() + j * (j - 1) / 2;
            // The bound min(end, j) keeps to the part above the diagonal. From the first block,
            // column 10 takes rows 0 to 9 and column 80 takes rows 0 to 63.
            for (std::int64_t r = block_start_; r < std::min(end, j); ++r)
                column[r] = rows_[static_cast<std::size_t>((r - block_start_) * n_ + j)];
        }
        // Only after the copy: from here on mirror() looks for these rows in columns_, and the
        // next block overwrites rows_.
        block_start_ = end;
    }

private:
    std::int64_t n_;
    std::int64_t block_start_ = 0;
    // The packed triangle: column j starts at j(j-1)/2 and has j values.
    std::vector<float> columns_;
    // Up to 64 whole rows of n values, of which only the places right of the diagonal are written.
    std::vector<float> rows_;
    bool kept_ = false;
};

}  // namespace

// Reads two statements, one number each, and leaves the scanner at the line after the second,
// where the record walk begins. `usable` tells the caller whether both numbers could be read, not
// whether they are sensible.
void check_mmp_header(item_scanner &in, std::string_view bytes, const std::string &file, cohort_summary &c,
                      check_report &report, bool &usable) {
    usable = false;
    item it;
    if (!in.start_statement() || !in.next(it)) {
        report.add(severity::error, file, "is empty: it needs the number of individuals and of SNPs", true);
        return;
    }
    // `it` is reused for the number of SNPs, and the later messages still need the line of the
    // first number.
    const std::int64_t first_line = it.line;
    const auto n = as_integer(it);
    if (!n) {
        report.add(severity::error, line_of(file, it.line),
                   "the number of individuals \"" + std::string(it.text) +
                       "\" is not a whole number within -2147483647 to 2147483647",
                   true);
        return;
    }
    // The rest of the first line is discarded: a remark, or a number of
    // SNPs that should stand on a line of its own.
    const bool more_on_first_line = in.rest_of_line() > 0;
    if (!in.start_statement() || !in.next(it)) {
        report.add(severity::error, file, "ends after the number of individuals: the number of SNPs is missing", true);
        return;
    }
    const auto snp = as_integer(it);
    // With "500 100000" on the first line, 500 is taken and the rest dropped, so the next
    // statement yields the first record's identifier. When that is no number and something was
    // dropped, the one-line header is the likelier cause and is named instead of a bad SNP number.
    // A remark such as "500 individuals" followed by a proper second line passes.
    if (!snp && more_on_first_line) {
        report.add(severity::error, line_of(file, first_line),
                   "the header \"" + std::string(line_text(bytes, first_line)) +
                       "\" is on one line; the run reads the number of individuals and the number of SNPs each from "
                       "a line of its own: put the SNP number on the next line",
                   true);
        return;
    }
    if (!snp) {
        report.add(severity::error, line_of(file, it.line),
                   "the number of SNPs \"" + std::string(it.text) +
                       "\" is not a whole number within -2147483647 to 2147483647",
                   true);
        return;
    }
    // Drops what follows the number and moves to the next line; without it the walk would take the
    // rest of this line as the first record.
    in.rest_of_line();
    // A negative count is kept as 0, so that it can serve as a size; the finding below still shows
    // the number as written.
    c.n_ind = std::max<std::int64_t>(*n, 0);
    c.n_snp = *snp;
    // The run reads a count below 2 without complaint and finishes with no
    // eigenvector to use: its log shows -1 significant eigenvalues.
    if (*n < 2)
        report.add(severity::error, line_of(file, first_line),
                   "the header announces " + std::to_string(*n) + " individual(s)" +
                       (*n < 0 ? ", which the run takes as none" : "") +
                       ": an analysis needs at least 2, and the run would finish with no eigenvector besides the "
                       "trivial one; the first line is the number of records that follow");
    if (*snp < 100)
        report.add(severity::warning, line_of(file, it.line),
                   "the matrix is based on " + std::to_string(*snp) +
                       " SNPs: below 100 the correlations are mostly noise and the eigengap heuristic's critical "
                       "value depends on this number; check that it is the SNP count");
    // Reached also when the counts were reported above, since those findings do not keep the
    // records from being read.
    usable = true;
}

namespace {

// What the records say, record by record, as the MMp reader walks them.
class record_judge final : public input::mmp_record_client {
public:
    // `n` must not be negative, as it sizes the vectors. `excluding` is held by reference and must
    // outlive the judge.
    record_judge(std::int64_t n, const std::unordered_set<std::string> &excluding, std::size_t id_chars,
                 const char *data_end)
        : upper(n), linked(static_cast<std::size_t>(n), 0), self(static_cast<std::size_t>(n), 0), n_(n),
          excluding_(excluding), id_chars_(id_chars), data_end_(data_end), out_(static_cast<std::size_t>(n), 0) {}

    void record_starts(std::int64_t, long line, std::string_view text) override {
        // record_ends() moves rec_ away, so each record needs a fresh one.
        rec_ = mmp_record{};
        rec_.line = line;
        first_line_text_ = text;
        // A code that is null or not a number keeps this 0 and is judged as 0 in record_ends().
        codes_[0] = codes_[1] = codes_[2] = 0;
    }

    // Item k of record i: 0 is the identifier, 1 to 3 are sex, status and group, and from 4 on
    // come the values of the row.
    void item(std::int64_t i, std::int64_t k, const lexis::free_form_item &token) override {
        // The qualified name is needed because inside this class `item` means the method.
        const check_detail::item it = item_of(token, data_end_);
        if (k == 0) {
            rec_.id = std::string(it.text);
            // where() quotes rec_.id, so the identifier must be set first.
            if (it.bad_repeat_count) refused_repeat.add(where());
            const std::string kept_id = kept(rec_.id, id_chars_);
            // An entry is claimed by the first record that matches it. If the list holds A1 and
            // two records are kept as A1, the first is excluded and the second stays in the
            // analysis.
            rec_.excluded = excluding_.count(kept_id) != 0 && claimed_.insert(kept_id).second;
            out_[static_cast<std::size_t>(i)] = rec_.excluded ? 1 : 0;
            return;
        }
        if (it.null) return;
        if (k <= 3) {
            const auto v = as_integer(it);
            if (!v) not_number.add(where() + " code \"" + std::string(it.text) + "\"");
            else codes_[k - 1] = *v;
            return;
        }
        // Counts from 0: for n = 3, items 4 to 6 are values 0 to 2, which the messages show as 1
        // to 3.
        const std::int64_t j = k - 4;
        const auto v = as_real(it);
        if (!v) {
            not_number.add(where() + " value " + std::to_string(j + 1) + " \"" + std::string(it.text) + "\"");
            return;
        }
        const double a = *v;
        if (!std::isfinite(a)) non_finite.add(where() + " value " + std::to_string(j + 1) + " " + std::string(it.text));
        if (j == i) {
            // Written as a negation so that a NaN, for which the comparison is false, is reported
            // too. Exactly 0.5 and 1.5 still pass.
            if (!(std::fabs(a - 1.0) <= 0.5)) far_diagonal.add(where() + " " + std::string(it.text));
            if (a > 1e-16) self[static_cast<std::size_t>(i)] = 1;
        } else if (j < i) {
            // Only the lower triangle counts, as in the run. Record j came earlier, so out_[j] is
            // already settled; a link counts for both individuals, and only if neither is
            // excluded.
            if (a > 1e-16 && !rec_.excluded && out_[static_cast<std::size_t>(j)] == 0)
                linked[static_cast<std::size_t>(i)] = linked[static_cast<std::size_t>(j)] = 1;
            if (upper.kept()) {
                // The earlier record goes first: value i of record j is the mirror of value j of
                // record i.
                const float mirror = upper.mirror(j, i);
                // The value is rounded to float like the stored one, so equal numbers on both
                // sides differ by exactly 0.
                const double d = std::fabs(static_cast<double>(static_cast<float>(a)) - mirror);
                // The tolerance is 1e-6 for values up to 1 in size and relative above that: 0.5
                // against 0.50001 counts, 1000 against 1000.0005 does not. A NaN on either side
                // makes the test false; it is reported as non-finite instead.
                if (d > 1e-6 * std::max(1.0, std::fabs(a))) {
                    ++asymmetric_pairs;
                    if (d > largest_difference) {
                        largest_difference = d;
                        diff_i = i;
                        diff_j = j;
                    }
                }
            }
        } else if (upper.kept()) {
            upper.put(i, j, static_cast<float>(a));
        }
    }

    void record_ends(std::int64_t i, bool slash_ended, long left, bool spanned) override {
        const std::int64_t values_per_record = n_ + 4;
        if (slash_ended) slash.add(where());
        // The first record sets the layout for the whole file. If it runs over several lines,
        // later ones may too, and only values left over at a record's end are reported. This must
        // come before the tests below.
        if (i == 0 && spanned) one_per_line_ = false;
        if (one_per_line_ && left > 0) {
            // For n = 3 a record has 7 values; if one is written 0,95 it reads as 0 and 95, one
            // value is left and the message says 8.
            too_many.add(where() + ": " + std::to_string(values_per_record + left) + " values" +
                         (has_decimal_comma(first_line_text_) ? ", a decimal comma?" : ""));
        } else if (one_per_line_ && spanned) {
            spanned_lines.add(where() + ": fewer values");
        } else if (left > 0) {
            extra.add(where() + ": " + std::to_string(left) + " more");
        }
        if (codes_[0] != 1 && codes_[0] != 2) bad_sex.add(where() + " sex " + std::to_string(codes_[0]));
        if (codes_[1] == 0) unknown_dx.add(where());
        else if (codes_[1] != 1 && codes_[1] != 2) bad_dx.add(where() + " status " + std::to_string(codes_[1]));
        if (codes_[2] < 1) low_group.add(where() + " group " + std::to_string(codes_[2]));
        if (codes_[2] > most_groups) high_group.add(where() + " group " + std::to_string(codes_[2]));
        rec_.dx = static_cast<std::int32_t>(codes_[1]);
        // Comes after the last where(), which reads the line and identifier from rec_.
        records.push_back(std::move(rec_));
        // Once per record and in order, after its last value has been put, since this may move the
        // block.
        if (upper.kept()) upper.row_done(i);
    }

    // The record being read, for the message about a file that ends in it.
    const mmp_record &current() const { return rec_; }

    std::vector<mmp_record> records;
    triangle_store upper;
    examples too_many, spanned_lines, extra, non_finite, far_diagonal, bad_sex, bad_dx, unknown_dx, low_group,
        high_group, slash, not_number, refused_repeat;
    double largest_difference = 0.0;
    // diff_i stays -1 until a pair differs, which is how the scan knows whether there is a pair to
    // name.
    std::int64_t diff_i = -1, diff_j = -1, asymmetric_pairs = 0;
    // Within the analysis: a weight with someone else, a weight of one's own.
    std::vector<char> linked, self;

private:
    std::string where() const { return "line " + std::to_string(rec_.line) + " (" + rec_.id + ")"; }

    std::int64_t n_;
    const std::unordered_set<std::string> &excluding_;
    std::size_t id_chars_;
    const char *data_end_;
    std::unordered_set<std::string> claimed_;
    std::vector<char> out_;  // excluded, by record
    bool one_per_line_ = true;
    mmp_record rec_;
    std::string_view first_line_text_;
    std::int64_t codes_[3] = {0, 0, 0};
};

}  // namespace

// `excluding`: the identifiers of the exclusion list as the run keeps them;
// each takes out the first individual that matches it.
mmp_scan scan_mmp_records(item_scanner &in, const std::string &file, std::int64_t n,
                          const std::unordered_set<std::string> &excluding, std::size_t id_chars,
                          check_report &report) {
    // Expects the scanner where check_mmp_header() left it. Findings about the records are
    // gathered in the judge during the walk and reported only if the walk reaches the last record.
    mmp_scan scan;
    const std::int64_t values_per_record = n + 4;
    record_judge judged(n, excluding, id_chars, in.data_end());
    const input::mmp_walk walked = input::walk_mmp_records(in.reader(), n, judged);
    // Taken over before the outcome is looked at, so that a file that ends early still hands back
    // the records that were completed.
    scan.records = std::move(judged.records);
    switch (walked.how) {
    case input::mmp_walk::end::before_record:
        report.add(severity::error, file,
                   "ends after " + std::to_string(walked.record) + " of the " + std::to_string(n) +
                       " records that its header announces: the run would fail", true);
        return scan;
    case input::mmp_walk::end::inside_record:
        // The unfinished record never reached record_ends(), so it is not in scan.records and is
        // taken from the judge. walked.record counts from 0, hence the + 1.
        report.add(severity::error, line_of(file, judged.current().line),
                   "the file ends inside record " + std::to_string(walked.record + 1) + " (" + judged.current().id +
                       "): the run would fail", true);
        return scan;
    case input::mmp_walk::end::all_records: break;
    }
    const triangle_store &upper = judged.upper;
    const std::int64_t diff_i = judged.diff_i, diff_j = judged.diff_j;
    const std::vector<char> &linked = judged.linked, &self = judged.self;
    scan.complete = true;

    // Makes one finding per kind of problem, with the number of records and some examples, and
    // nothing when the count is 0.
    const auto many = [&](const examples &e, severity level, const std::string &text, bool library_fails = false) {
        if (e.count() > 0)
            report.add(level, file, std::to_string(e.count()) + " record(s) " + text + ": " + e.list(), library_fails);
    };
    // More values than a record holds: the run takes the first n + 4 and
    // drops the rest of the line, so a value split in two (a decimal comma)
    // shifts every later value of its record into its neighbour's place.
    many(judged.too_many, severity::error,
         "hold more than n + 4 = " + std::to_string(values_per_record) +
             " values on their line (identifier, sex, status, group and the row), so the run reads their values "
             "shifted and drops the last; use a point as the decimal mark and one blank between values");
    many(judged.spanned_lines, severity::warning,
         "do not hold n + 4 = " + std::to_string(values_per_record) +
             " values on their line (identifier, sex, status, group and the row), so the run reads values of the "
             "next line into them");
    many(judged.extra, severity::error,
         "end with values beyond the n + 4 = " + std::to_string(values_per_record) +
             " that a record holds, which the run drops: the record's values are not where the run reads them");
    many(judged.slash, severity::error, "hold a slash, which ends the record early and leaves its other values 0: quote an "
                                 "identifier that holds a slash");
    many(judged.not_number, severity::error, "hold values that are not numbers; the run would fail", true);
    many(judged.refused_repeat, severity::error,
         "begin with an identifier that reads as a repeat count of 0 or above 2147483647 (r*), on which the run "
         "fails; quote the identifier",
         true);
    many(judged.non_finite, severity::error,
         "hold values that are not finite (NaN or infinity), which no correlation is: the run would take a NaN as "
         "no correlation at all, silently, and an infinity breaks the decomposition; mend the matrix");
    many(judged.far_diagonal, severity::warning, "have a diagonal value far from 1 (outside 0.5 to 1.5): is this the "
                                          "matrix of standardised genotypes?");
    many(judged.bad_sex, severity::warning, "have a sex code other than 1 (male) and 2 (female)");
    many(judged.unknown_dx, severity::warning,
         "have status 0: unknown, as `vardelmotrix mmp` writes for a phenotype that is missing (-9, NA, 0 or no "
         "line in the --pheno file); they take part in the decomposition and the clusters but are neither cases "
         "nor controls: the distance matrix and the matched sets leave them out");
    many(judged.bad_dx, severity::warning,
         "have a status code other than 2 (case), 1 (control) and 0 (unknown); they are neither cases nor controls "
         "(other tools' -9 for missing is not recognised; `vardelmotrix mmp --pheno` writes 2, 1 and 0)");
    many(judged.low_group, severity::warning, "have a group number below 1, which the group table does not count");
    many(judged.high_group, severity::error, "have a group number above 77, which ends the run", true);
    if (diff_i >= 0)
        report.add(severity::warning, file,
                   "the matrix is not symmetric: " + std::to_string(judged.asymmetric_pairs) +
                       " pair(s) differ; the largest difference, " + std::to_string(judged.largest_difference) +
                       ", is between value " + std::to_string(diff_j + 1) + " of record " + std::to_string(diff_i + 1) +
                       " (" + scan.records[static_cast<std::size_t>(diff_i)].id + ") and value " +
                       std::to_string(diff_i + 1) + " of record " + std::to_string(diff_j + 1) + " (" +
                       scan.records[static_cast<std::size_t>(diff_j)].id +
                       "); the run uses only the lower triangle");
    // A single record also has no triangle kept, but it has no pair to compare either.
    if (!upper.kept() && n > 1)
        report.add(severity::warning, file, "symmetry not checked: the matrix is too large to keep a triangle of");
    examples weightless, isolated;
    for (std::size_t i = 0; i < scan.records.size(); ++i) {
        const mmp_record &r = scan.records[i];
        // Of the records in the analysis without a link, those with a weight of their own are
        // isolated and the others have a row of zeros. The first only adds a component; the second
        // ends the run, hence a warning and an error.
        if (r.excluded || linked[i] != 0) continue;
        (self[i] != 0 ? isolated : weightless).add("line " + std::to_string(r.line) + " (" + r.id + ")");
    }
    many(weightless, severity::error,
         "in the analysis have no correlation above 1e-16 at all, their own included: their rows of the weight "
         "matrix are zero and the normalized Laplacian is undefined; exclude them or check the matrix",
         true);
    // With one record there is nobody else to correlate with, so the warning would say nothing.
    if (n > 1)
        many(isolated, severity::warning,
             "in the analysis have no correlation above 1e-16 with anyone else in it: each is a component of its "
             "own, which the eigengap heuristic counts as structure; exclude them or check the matrix");

    // Records after the last one are never read.
    if (walked.more_at_line > 0)
        report.add(severity::error, line_of(file, walked.more_at_line),
                   "the file holds more than the " + std::to_string(n) +
                       " records its header announces; from this line on nothing is read, so these individuals "
                       "would be left out silently: give the number of records in the first line");
    return scan;
}

}  // namespace vdx::cli::check_detail
