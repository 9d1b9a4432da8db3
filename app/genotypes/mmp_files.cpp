/*
 * Reads the text tables that describe a cohort, merges them into one vector of individuals, and
 * writes that vector out as a .fam or an MMp file. The readers build the vector; the apply
 * functions then change it in place, matching people by FID and IID for sex and status and by
 * identifier for the group. So assign_identifiers has to run before apply_group_file. The MMp
 * writer takes its values from a callback and renders rows on several threads, but only the
 * calling thread writes them, in order.
 */
#include "genotypes/mmp_files.h"

#include "formats/grm_binary.h"
#include "formats/mmp_text.h"
#include "formats/written_whole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vdx::cli {

// The fields are views into `line` and last only as long as its text. A run of blanks is one
// separator, and blanks at either end give no field: " a \t b " gives "a" and "b".
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

namespace {

// Calls `on_line(fields, line_number)` for every line of the file that is
// not blank; lines may end with LF or CR LF.
template <class F> void for_each_text_line(const std::string &path, F &&on_line) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw mmp_error("cannot open " + path + ": " + std::strerror(errno));
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in a message is the line's place in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto fields = split_fields(line);
        // The fields view a buffer that the next getline overwrites, so a callback has to copy
        // what it keeps.
        if (!fields.empty()) on_line(fields, number);
    }
    // getline also stops on a read failure; without this test a file read halfway would pass for a
    // shorter one.
    if (in.bad()) throw mmp_error("cannot read " + path);
}

std::string where(const std::string &path, long line) { return path + " line " + std::to_string(line); }

// A field cut from one line holds no line break, so the separator keeps FID "a", IID "bc" apart
// from FID "ab", IID "c".
std::string pair_key(std::string_view fid, std::string_view iid) {
    return std::string(fid) + '\n' + std::string(iid);
}

// emplace keeps the first position of a repeated pair, so a later individual with the same FID and
// IID is not matched.
std::unordered_map<std::string, std::size_t> by_pair(const std::vector<mmp_individual> &individuals) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < individuals.size(); ++i) index.emplace(pair_key(individuals[i].fid, individuals[i].iid), i);
    return index;
}

mmp_individual individual_of(std::string_view fid, std::string_view iid, const std::string &path, long line) {
    mmp_individual ind;
    ind.fid = std::string(fid);
    ind.iid = std::string(iid);
    ind.source = where(path, line);
    return ind;
}

using temporary_file = formats::written_whole<mmp_error>;

// One line of the MMp file: identifier, sex, dx, group and row i.
void render_row(std::string &line, const mmp_individual &ind, std::size_t i, std::size_t n,
                const std::function<double(std::size_t, std::size_t)> &row_value, int digits) {
    // The string is reused from batch to batch, so the old row must go before the record is
    // appended.
    line.clear();
    formats::append_mmp_record(line, ind.id, ind.sex, ind.dx, ind.group, i, n, row_value, digits);
}

// Rows [first, first + count) of the MMp file as text, rendered by the
// threads that share it; the first failure is kept for the caller.
struct row_batch {
    explicit row_batch(std::size_t size) : lines(size) {}

    // Call this only while no thread is rendering: `first` and `count` are plain fields that
    // render_share reads without a lock.
    void prepare(std::size_t first_row, std::size_t count_rows) {
        first = first_row;
        count = count_rows;
        next = 0;
        failure = nullptr;
    }
    // Each fetch_add hands out one row number, so no two threads write the same element of `lines`
    // and the rows need no lock. An exception must not leave a helper thread, which would end the
    // process, so it is stored for rethrow.
    void render_share(const std::vector<mmp_individual> &individuals,
                      const std::function<double(std::size_t, std::size_t)> &row_value, int digits) {
        try {
            for (std::size_t r = next.fetch_add(1); r < count; r = next.fetch_add(1))
                render_row(lines[r], individuals[first + r], first + r, individuals.size(), row_value, digits);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            // Makes the other threads stop once they finish the row in hand.
            next = count;
        }
    }
    // Renders the rows on `threads` threads, this one among them.
    void render(std::size_t first_row, std::size_t count_rows, std::size_t threads,
                const std::vector<mmp_individual> &individuals,
                const std::function<double(std::size_t, std::size_t)> &row_value, int digits) {
        prepare(first_row, count_rows);
        {
            std::vector<std::jthread> helpers;
            // The calling thread takes a share too, so 8 threads and 3 rows start only 2 helpers.
            for (std::size_t t = 1; t < std::min(threads, count); ++t)
                helpers.emplace_back([&] { render_share(individuals, row_value, digits); });
            render_share(individuals, row_value, digits);
        }
        // The helpers were joined at the brace above, so `failure` can be read without the lock.
        rethrow();
    }
    void rethrow() const {
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<std::string> lines;
    std::size_t first = 0;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
};

}  // namespace

std::vector<mmp_individual> read_fam(const std::string &path, bool zero_one) {
    std::vector<mmp_individual> individuals;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        if (f.size() < 6)
            throw mmp_error(where(path, line) + " has " + std::to_string(f.size()) +
                            " columns; a .fam line needs 6 (FID IID father mother sex phenotype)");
        mmp_individual ind = individual_of(f[0], f[1], path, line);
        ind.sex = f[4] == "1" ? 1 : f[4] == "2" ? 2 : 0;
        // A value that phenotype_status does not know, such as 1.7, becomes 0 here, whereas
        // apply_phenotype_file refuses it.
        ind.dx = phenotype_status(f[5], zero_one).value_or(0);
        individuals.push_back(std::move(ind));
    });
    return individuals;
}

std::size_t count_bim_snps(const std::string &path) {
    std::size_t n = 0;
    for_each_text_line(path, [&](const std::vector<std::string_view> &, long) { ++n; });
    return n;
}

std::vector<mmp_individual> read_grm_ids(const std::string &path) {
    std::vector<mmp_individual> individuals;
    for (const grm::grm_identity &id : grm::read_grm_ids(path))
        individuals.push_back(individual_of(id.fid, id.iid, path, id.line));
    return individuals;
}

void write_fam_file(const std::string &path, const std::vector<mmp_individual> &individuals) {
    temporary_file out(path);
    // Status 0 goes out as -9, which reads back as 0, so statuses 0, 1 and 2 survive a round trip
    // through read_fam in the 1/2 coding.
    for (const mmp_individual &ind : individuals)
        out.write(ind.fid + "\t" + ind.iid + "\t0\t0\t" + std::to_string(ind.sex == 1 || ind.sex == 2 ? ind.sex : 0) +
                  "\t" + (ind.dx == 2 ? "2" : ind.dx == 1 ? "1" : "-9") + "\n");
    out.commit();
}

// The automatic form takes the IID alone unless one repeats, then FID and IID joined; the return
// value tells the caller which was used.
identifier_form assign_identifiers(std::vector<mmp_individual> &individuals, identifier_form form) {
    if (form == identifier_form::automatic) {
        std::unordered_set<std::string_view> iids;
        form = identifier_form::individual_only;
        for (const mmp_individual &ind : individuals)
            if (!iids.insert(ind.iid).second) {
                form = identifier_form::family_and_individual;
                break;
            }
    }
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < individuals.size(); ++i) {
        mmp_individual &ind = individuals[i];
        ind.id = form == identifier_form::individual_only ? ind.iid : ind.fid + "_" + ind.iid;
        if (ind.id.size() > max_identifier_length)
            throw mmp_error("the identifier of individual " + ind.id + " (" + ind.source + ") has " +
                            std::to_string(ind.id.size()) + " characters; at most " +
                            std::to_string(max_identifier_length) + " fit an MMp identifier");
        // Joined identifiers can collide as well: FID "A_B", IID "C" and FID "A", IID "B_C" both
        // give "A_B_C".
        const auto [first, inserted] = seen.emplace(ind.id, i);
        if (!inserted)
            throw mmp_error("the identifier " + ind.id + " stands for two individuals (" +
                            individuals[first->second].source + " and " + ind.source + ")" +
                            (form == identifier_form::individual_only ? "; use --id fid_iid" : ""));
    }
    return form;
}

// Results are 0 missing, 1 control, 2 case; no value means the text is not a known code. The text
// is compared exactly, so "1.0" is unknown. "0" means missing in one coding and control in the
// other.
std::optional<std::int32_t> phenotype_status(std::string_view value, bool zero_one) {
    if (value == "-9" || value == "NA") return 0;
    if (zero_one) {
        if (value == "0") return 1;
        if (value == "1") return 2;
    } else {
        if (value == "0") return 0;
        if (value == "1") return 1;
        if (value == "2") return 2;
    }
    return std::nullopt;
}

std::size_t apply_phenotype_file(const std::string &path, std::vector<mmp_individual> &individuals, bool zero_one) {
    const auto index = by_pair(individuals);
    // Statuses are replaced, not merged: whoever the file does not name ends up with 0.
    for (mmp_individual &ind : individuals) ind.dx = 0;
    std::unordered_map<std::size_t, long> named;
    std::size_t nobody = 0;
    bool first = true;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        // Only the first line that is not blank can be a header; further down, FID is an ordinary
        // family name.
        const bool header = first && (f[0] == "FID" || f[0] == "#FID");
        first = false;
        if (header) return;
        if (f.size() < 3)
            throw mmp_error(where(path, line) + " has " + std::to_string(f.size()) +
                            " columns; a phenotype line holds FID, IID and the value");
        // The value is checked before the person is looked up, so a bad code is refused even on a
        // line that names nobody.
        const auto status = phenotype_status(f[2], zero_one);
        if (!status)
            throw mmp_error(where(path, line) + ": the phenotype " + std::string(f[2]) + " is not " +
                            (zero_one ? "0 (control), 1 (case) or -9 (missing) in the --1 coding"
                                      : "1 (control), 2 (case), 0 or -9 (missing); give --1 for 0/1 coding"));
        const auto hit = index.find(pair_key(f[0], f[1]));
        if (hit == index.end()) {
            ++nobody;
            return;
        }
        // Keyed by position, with the line that first named the person kept for the message.
        const auto [seen, inserted] = named.emplace(hit->second, line);
        if (!inserted)
            throw mmp_error(where(path, line) + " names the individual " + std::string(f[0]) + " " +
                            std::string(f[1]) + " again (first on line " + std::to_string(seen->second) + ")");
        individuals[hit->second].dx = *status;
    });
    return nobody;
}

std::size_t apply_fam_file(const std::string &path, std::vector<mmp_individual> &individuals, bool zero_one) {
    const auto index = by_pair(individuals);
    std::size_t nobody = 0;
    // read_fam finishes the whole file before the loop starts, so a short line throws with nobody
    // changed. Individuals absent from the file keep their sex and status, and of two lines for
    // one pair the later wins.
    for (const mmp_individual &f : read_fam(path, zero_one)) {
        const auto hit = index.find(pair_key(f.fid, f.iid));
        if (hit == index.end()) {
            ++nobody;
            continue;
        }
        individuals[hit->second].sex = f.sex;
        individuals[hit->second].dx = f.dx;
    }
    return nobody;
}

void apply_group_file(const std::string &path, std::vector<mmp_individual> &individuals) {
    std::unordered_multimap<std::string_view, std::size_t> by_id;
    // The keys view the id strings in `individuals`, which must not change while this map is in
    // use.
    for (std::size_t i = 0; i < individuals.size(); ++i) by_id.emplace(individuals[i].id, i);
    std::unordered_map<std::string, long> named;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        if (f.size() != 2)
            throw mmp_error(where(path, line) + " has " + std::to_string(f.size()) +
                            " columns; a group line holds an identifier and a group number");
        std::int32_t group = 0;
        const auto r = std::from_chars(f[1].data(), f[1].data() + f[1].size(), group);
        // from_chars stops at the first character it cannot use, so "3x" parses as 3 and only the
        // end pointer shows the rest. A number too large for 32 bits fails on the error code.
        if (r.ec != std::errc() || r.ptr != f[1].data() + f[1].size())
            throw mmp_error(where(path, line) + ": the group " + std::string(f[1]) + " is not a whole number");
        if (group < 1 || group > 77)
            throw mmp_error(where(path, line) + ": the group " + std::string(f[1]) +
                            " is outside 1 to 77, the groups a run counts");
        const auto [first, last] = by_id.equal_range(f[0]);
        if (first == last)
            throw mmp_error(where(path, line) + " names the individual " + std::string(f[0]) +
                            ", who is not in the input");
        const auto [seen, inserted] = named.emplace(std::string(f[0]), line);
        if (!inserted)
            throw mmp_error(where(path, line) + " names the individual " + std::string(f[0]) +
                            " again (first on line " + std::to_string(seen->second) + ")");
        // Identifiers may repeat in this vector; the group then goes to every individual that
        // shares one.
        for (auto it = first; it != last; ++it) individuals[it->second].group = group;
    });
}

// `row_value` is called from several threads at once when `threads` is above 1, so it must allow
// that.
void write_mmp_file(const std::string &path, const std::vector<mmp_individual> &individuals,
                    std::int64_t n_snp, const std::function<double(std::size_t, std::size_t)> &row_value,
                    std::size_t threads, int digits) {
    constexpr auto int_max = std::numeric_limits<std::int32_t>::max();
    if (individuals.size() > static_cast<std::size_t>(int_max))
        throw mmp_error("too many individuals for the MMp file (at most " + std::to_string(int_max) + ")");
    if (n_snp < 0 || n_snp > int_max)
        throw mmp_error("the SNP count " + std::to_string(n_snp) + " does not fit the MMp file (0 to " +
                        std::to_string(int_max) + ")");
    temporary_file out(path);
    std::string line;
    formats::append_mmp_header(line, static_cast<std::int64_t>(individuals.size()), n_snp);
    out.write(line);
    // Rows are rendered a batch at a time on the threads and written in
    // order, so the file holds the bytes one thread would write; with more
    // than one thread the next batch is rendered while one is written.
    const std::size_t n = individuals.size();
    threads = std::max<std::size_t>(threads, 1);
    // Eight rows per thread: 100 individuals on 4 threads give batches of 32 starting at rows 0,
    // 32, 64 and 96, the last with 4 rows.
    const std::size_t batch = std::min(n, threads * 8);
    row_batch ready(batch);
    row_batch coming(batch);
    // The loop writes `ready` from its first pass, so the first batch is rendered before it, on
    // all threads.
    ready.render(0, std::min(batch, n), threads, individuals, row_value, digits);
    for (std::size_t first = 0; first < n; first += batch) {
        const std::size_t count = std::min(batch, n - first);
        {
            std::vector<std::jthread> helpers;
            const std::size_t next_first = first + count;
            if (next_first < n) {
                // Has to come before the helpers start, since they read the range it sets.
                coming.prepare(next_first, std::min(batch, n - next_first));
                for (std::size_t t = 1; t < threads; ++t)
                    helpers.emplace_back([&] { coming.render_share(individuals, row_value, digits); });
            }
            for (std::size_t r = 0; r < count; ++r) out.write(ready.lines[r]);
            // A single thread has no helpers, so it renders the next batch itself after writing.
            if (threads == 1 && next_first < n) coming.render_share(individuals, row_value, digits);
        }
        // The helpers have been joined by now. A failure must surface before the swap, or the next
        // pass would write rows that were not rendered.
        coming.rethrow();
        // Only the texts change places, since the atomic and the mutex cannot be moved. Old rows
        // left in `coming` are cleared as they are rendered again, and `count` keeps a short last
        // batch from writing any.
        std::swap(ready.lines, coming.lines);
    }
    // Reached only when every row was rendered and written without an exception.
    out.commit();
}

}  // namespace vdx::cli
