/*
 * Reads the text inputs that describe individuals and writes the MMp file. The readers share
 * for_each_text_line, which splits lines into fields and supplies line numbers for error messages;
 * they return individuals in file order, and write_mmp_file uses that order for both the rows and
 * the columns. apply_group_file changes groups in a list already read, so it belongs between
 * reading and writing. Output goes through a temporary file that takes the final name only when
 * complete.
 */
#include "mmp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

namespace vdx::cli {
namespace {

// The fields are views into `line` and hold only while its text is unchanged. Runs of blanks and
// tabs count as one separator, so leading and trailing ones produce no empty field.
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

// Calls `on_line(fields, line_number)` for every line of the file that is
// not blank; lines may end with LF or CR LF.
template <class F> void for_each_text_line(const std::string &path, F &&on_line) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw mmp_error("cannot open " + path + ": " + std::strerror(errno));
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, though not passed on, so the number in a message is the one
        // an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto fields = split_fields(line);
        // The next getline overwrites the text behind these views; a callback must copy what it
        // wants to keep.
        if (!fields.empty()) on_line(fields, number);
    }
    // The loop ends on a read error as it does at the end of the file; without this test a list
    // cut short would pass for a complete one.
    if (in.bad()) throw mmp_error("cannot read " + path);
}

std::string where(const std::string &path, long line) { return path + " line " + std::to_string(line); }

// FID F1 and IID 7 give F1_7, or just 7 with individual_only. Nothing here makes identifiers
// unique: two families may both have an IID 7.
std::string make_identifier(std::string_view fid, std::string_view iid, identifier_form form,
                            const std::string &path, long line) {
    std::string id = form == identifier_form::individual_only ? std::string(iid)
                                                                : std::string(fid) + "_" + std::string(iid);
    if (id.size() > max_identifier_length)
        throw mmp_error("the identifier of individual " + id + " (" + where(path, line) + ") has " +
                        std::to_string(id.size()) + " characters; at most " +
                        std::to_string(max_identifier_length) + " fit an MMp identifier");
    return id;
}

// Owns a partial file beside the final path. Unless commit succeeds, the destructor removes it, so
// an exception while writing leaves an earlier file at the final path untouched. It must be in the
// same directory because rename cannot move a file between file systems.
class temporary_file {
public:
    explicit temporary_file(const std::string &final_path) : final_(final_path) {
        const std::filesystem::path p(final_path);
        const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        // mkstemp replaces the six X in place, so the name is read back from this buffer:
        // out/a.mmp is first written as out/.a.mmp.partial. plus six characters.
        std::string templ = (dir / ("." + p.filename().string() + ".partial.XXXXXX")).string();
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) throw mmp_error("cannot create a file in the directory of " + final_path + ": " + std::strerror(errno));
        name_ = templ;
        // mkstemp makes the file private; the result gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            // The destructor does not run when a constructor throws, so the file is removed here.
            std::remove(name_.c_str());
            throw mmp_error("cannot write " + name_);
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~temporary_file() {
        if (file_ != nullptr) std::fclose(file_);
        if (!committed_) std::remove(name_.c_str());
    }
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    void write(std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            throw mmp_error("cannot write " + name_ + ": " + std::strerror(errno));
    }
    void commit() {
        const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
        const int saved = errno;
        const bool close_failed = std::fclose(file_) != 0;
        // The stream is gone even if fclose failed; cleared, it is not closed a second time by the
        // destructor.
        file_ = nullptr;
        if (failed || close_failed) throw mmp_error("cannot write " + name_ + ": " + std::strerror(saved));
        if (std::rename(name_.c_str(), final_.c_str()) != 0)
            throw mmp_error("cannot rename " + name_ + " to " + final_ + ": " + std::strerror(errno));
        // Set only after the rename, so that a failed one still has its partial file removed.
        committed_ = true;
    }

private:
    std::string final_;
    std::string name_;
    std::FILE *file_ = nullptr;
    bool committed_ = false;
};

// to_chars ignores the locale and gives a double the shortest text that reads back as the same
// value, 0.1 as 0.1. That takes at most 24 characters, so the buffer always suffices.
template <class T> void append_number(std::string &line, T value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    line.append(buf, r.ptr);
}

}  // namespace

std::vector<mmp_individual> read_fam(const std::string &path, identifier_form form) {
    std::vector<mmp_individual> individuals;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        // Columns after the sixth are ignored.
        if (f.size() < 6)
            throw mmp_error(where(path, line) + " has " + std::to_string(f.size()) +
                            " columns; a .fam line needs 6 (FID IID father mother sex phenotype)");
        mmp_individual ind;
        ind.id = make_identifier(f[0], f[1], form, path, line);
        ind.fid = f[0], ind.iid = f[1];
        // Codes other than 1 and 2 become 0 for sex and status alike, so a phenotype of -9 gives
        // dx 0.
        ind.sex = f[4] == "1" ? 1 : f[4] == "2" ? 2 : 0;
        ind.dx = f[5] == "2" ? 2 : f[5] == "1" ? 1 : 0;
        individuals.push_back(std::move(ind));
    });
    return individuals;
}

// Counts lines that are not blank; their columns are not examined.
std::size_t count_bim_snps(const std::string &path) {
    std::size_t n = 0;
    for_each_text_line(path, [&](const std::vector<std::string_view> &, long) { ++n; });
    return n;
}

// Sex, status and group keep the defaults of mmp_individual, as the file names individuals only.
std::vector<mmp_individual> read_grm_ids(const std::string &path, identifier_form form) {
    std::vector<mmp_individual> individuals;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        if (f.size() < 2)
            throw mmp_error(where(path, line) + " has 1 column; a .grm.id line needs 2 (FID IID)");
        mmp_individual ind;
        ind.id = make_identifier(f[0], f[1], form, path, line);
        ind.fid = f[0], ind.iid = f[1];
        individuals.push_back(std::move(ind));
    });
    return individuals;
}

void apply_group_file(const std::string &path, std::vector<mmp_individual> &individuals) {
    // The keys are views into the individuals' own id strings, which stay valid because only
    // `group` is changed below. A multimap, since identifiers can repeat when they are IIDs alone;
    // one group line then applies to all who share the identifier.
    std::unordered_multimap<std::string_view, std::size_t> by_id;
    for (std::size_t i = 0; i < individuals.size(); ++i) by_id.emplace(individuals[i].id, i);
    // Holds copies, unlike by_id, because the fields of a line do not outlive it.
    std::unordered_map<std::string, long> named;
    for_each_text_line(path, [&](const std::vector<std::string_view> &f, long line) {
        if (f.size() != 2)
            throw mmp_error(where(path, line) + " has " + std::to_string(f.size()) +
                            " columns; a group line holds an identifier and a group number");
        std::int32_t group = 0;
        const auto r = std::from_chars(f[1].data(), f[1].data() + f[1].size(), group);
        // from_chars stops at the first character it cannot use: 2a parses as 2 with the end
        // pointer at a, so the end is tested as well as the error code, which catches overflow.
        if (r.ec != std::errc() || r.ptr != f[1].data() + f[1].size())
            throw mmp_error(where(path, line) + ": the group " + std::string(f[1]) + " is not a whole number");
        const auto [first, last] = by_id.equal_range(f[0]);
        if (first == last)
            throw mmp_error(where(path, line) + " names the individual " + std::string(f[0]) +
                            ", who is not in the input");
        const auto [seen, inserted] = named.emplace(std::string(f[0]), line);
        if (!inserted)
            throw mmp_error(where(path, line) + " names the individual " + std::string(f[0]) +
                            " again (first on line " + std::to_string(seen->second) + ")");
        for (auto it = first; it != last; ++it) individuals[it->second].group = group;
    });
}

// An identifier with a separator, quote or other listed character is put in double quotes, with
// double quotes inside it doubled: a"b becomes "a""b". Others are written as they are.
std::string written_identifier(std::string_view id) {
    if (id.find_first_of(" \t,/;'\"*") == std::string_view::npos) return std::string(id);
    std::string quoted = "\"";
    for (const char c : id) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Writes the number of individuals, the SNP count, then a line per individual: identifier, sex,
// dx, group and the full row of n values. row_value is thus asked for both (i, j) and (j, i).
void write_mmp_file(const std::string &path, const std::vector<mmp_individual> &individuals,
                    std::int64_t n_snp, const std::function<double(std::size_t, std::size_t)> &row_value) {
    constexpr auto int_max = std::numeric_limits<std::int32_t>::max();
    // Both limits are tested before the temporary file is created, so a refused call leaves
    // nothing on disk.
    if (individuals.size() > static_cast<std::size_t>(int_max))
        throw mmp_error("too many individuals for the MMp file (at most " + std::to_string(int_max) + ")");
    if (n_snp < 0 || n_snp > int_max)
        throw mmp_error("the SNP count " + std::to_string(n_snp) + " does not fit the MMp file (0 to " +
                        std::to_string(int_max) + ")");
    temporary_file out(path);
    std::string line;
    append_number(line, individuals.size());
    line += "\r\n";
    append_number(line, n_snp);
    line += "\r\n";
    out.write(line);
    const std::size_t n = individuals.size();
    for (std::size_t i = 0; i < n; ++i) {
        const mmp_individual &ind = individuals[i];
        line = written_identifier(ind.id);
        for (const std::int32_t v : {ind.sex, ind.dx, ind.group}) {
            line += ' ';
            append_number(line, v);
        }
        for (std::size_t j = 0; j < n; ++j) {
            line += ' ';
            append_number(line, row_value(i, j));
        }
        line += "\r\n";
        out.write(line);
    }
    // Until this call the final path is untouched, even if row_value throws part way through.
    out.commit();
}

}  // namespace vdx::cli
