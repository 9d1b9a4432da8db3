// `vardelmotrix mmp`, run as users run it: the built command on small
// filesets written here, its MMp file read back by the free-form rules.
#include "formats/free_form_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

namespace {

using vdx::test::read_crlf_lines;
using vdx::test::read_file;
using vdx::test::scratch_dir;
using vdx::test::write_file;
namespace fs = std::filesystem;

// The command is built beside the library, in the app directory of the build.
std::string command_path() { return (fs::path(VDX_LIBRARY_PATH).parent_path() / "app" / "vardelmotrix").string(); }

// The status starts at -1, which is no exit status, so a run that could not start or did not exit
// normally fails a test expecting 0 or 2.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// The shell first changes into the scratch directory, so plain file names in args, such as --out
// hand.mmp, resolve there. Both streams go to fixed names in that directory, so a second run in
// the same one overwrites the first run's texts; the returned copies stay valid.
run_result run_mmp(const scratch_dir &dir, const std::string &args) {
    const std::string cmd = command_path();
    // A missing binary is recorded with ADD_FAILURE because the ASSERT macros need a void
    // function; the default result then lets the caller's own check on the status stop the test.
    if (!fs::exists(cmd)) {
        ADD_FAILURE() << cmd << " is missing: build the vardelmotrix target before these tests";
        return {};
    }
    const std::string out = dir.file("stdout.txt");
    const std::string err = dir.file("stderr.txt");
    // Paths stand in single quotes so that blanks in them do not split, while args goes in bare so
    // that the shell breaks it into options.
    const std::string line = "cd '" + dir.path().string() + "' && OPENBLAS_NUM_THREADS=1 '" + cmd + "' mmp " +
                             args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(line.c_str());
    run_result r;
    // std::system returns a wait status, not the exit status itself, so it must be unpacked before
    // it can be compared with 0 or 2.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The last line of a stream's text; progress lines end with a line end too.
std::string last_line(const std::string &text) {
    // Text that does not end in a line end, empty text included, comes back with a prefix that no
    // expected message has, so an unfinished last line shows up in the comparison.
    if (text.empty() || text.back() != '\n') return "(no line end) " + text;
    const std::string body = text.substr(0, text.size() - 1);
    // A carriage return also separates lines here, because progress output starts with one. For
    // "\r50%\rdone\n" the body is "\r50%\rdone", the last separator is the second carriage return,
    // and "done" is returned.
    const std::size_t end = body.find_last_of("\r\n");
    return end == std::string::npos ? body : body.substr(end + 1);
}

// One individual's line of the file. Both readers below fill it, read_mmp from split text and
// read_mmp_as_library through the library's reader; the latter leaves raw_id empty, since it sees
// just the decoded value.
struct mmp_record {
    std::string raw_id;  // as it stands in the file, quotes included
    std::string id;
    // No test expects -99, so a field that was not read shows up in a comparison, where a default
    // of 0 would pass for unknown sex or status.
    long sex = -99, dx = -99, group = -99;
    // A full row of the square matrix, n_ind values, not just the part up to the diagonal.
    std::vector<double> row;
};

// Counts of -1 mean that the header was not read. The counts are kept as the file states them,
// apart from the number of records found, so the tests can compare the two.
struct mmp_contents {
    long n_ind = -1;
    long n_snp = -1;
    std::vector<mmp_record> records;
};

// Splits one line into values: blank separated, a value that starts with a
// quotation mark runs to the closing mark, a doubled mark standing for one.
std::vector<std::pair<std::string, std::string>> split_values(const std::string &line) {
    // The raw text is kept beside the decoded value because the tests check both: whether an
    // identifier is quoted in the file, and what it means once read.
    std::vector<std::pair<std::string, std::string>> values;  // raw, value
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string value;
        // A quotation mark opens a quoted value just at the start of a value; further on in a bare
        // value it is an ordinary character.
        if (line[i] == '"') {
            // The loop has no condition of its own: it ends at the closing mark or at the end of
            // the line. In the second case the failure is recorded and i already equals the line's
            // size, so the outer loop ends too.
            for (++i;; ++i) {
                if (i >= line.size()) {
                    ADD_FAILURE() << "unclosed quote in: " << line;
                    break;
                }
                if (line[i] == '"') {
                    // For "o""n_k" in the file, the mark after o is followed by another, so one
                    // mark is added and both are stepped over, giving o"n_k. The mark after k has
                    // no mark behind it and closes the value.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        value += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    value += line[i];
                }
            }
        } else {
            while (i < line.size() && line[i] != ' ') value += line[i++];
        }
        // At this point i is one past the value, beyond the closing mark if there was one, so the
        // substring from start includes the quotes.
        values.emplace_back(line.substr(start, i - start), value);
    }
    return values;
}

// The whole string must be consumed, so 2.5 or 12x is reported rather than cut to 2 or 12. The
// failure does not stop the test: text with no leading number gives 0, other text the part that
// could be read.
long to_long(const std::string &s) {
    long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << "not an integer: " << s;
    return v;
}

// std::from_chars gives the double nearest to the text and ignores the locale, which is what lets
// the tests compare values read back from the file exactly instead of within a tolerance.
double to_double(const std::string &s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << "not a number: " << s;
    return v;
}

// The writer puts n_ind and n_snp on a line each and a record per line.
mmp_contents read_mmp(const std::string &path) {
    const auto lines = read_crlf_lines(path);
    mmp_contents m;
    // With no header to go by, the result keeps counts of -1 and no records, so the size check
    // made by the callers stops the test before they index into it.
    if (lines.size() < 2) {
        ADD_FAILURE() << path << " has fewer than two lines";
        return m;
    }
    m.n_ind = to_long(lines[0]);
    m.n_snp = to_long(lines[1]);
    // A wrong number of lines is reported but reading goes on, so that the lines that are there
    // can still be examined.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(m.n_ind) + 2);
    for (std::size_t l = 2; l < lines.size(); ++l) {
        const auto v = split_values(lines[l]);
        // A record is the identifier, sex, dx and group followed by n_ind values: 9 values on a
        // line when n_ind is 5. A line of another length is skipped, which leaves records short
        // and makes the callers' size check fail.
        if (v.size() != static_cast<std::size_t>(m.n_ind) + 4) {
            ADD_FAILURE() << "line " << l + 1 << " holds " << v.size() << " values";
            continue;
        }
        mmp_record r;
        r.raw_id = v[0].first;
        r.id = v[0].second;
        r.sex = to_long(v[1].second);
        r.dx = to_long(v[2].second);
        r.group = to_long(v[3].second);
        for (std::size_t j = 4; j < v.size(); ++j) r.row.push_back(to_double(v[j].second));
        m.records.push_back(std::move(r));
    }
    return m;
}

// The same file read as the library reads an MMp file: free-form
// statements, identifiers of 35 characters.
mmp_contents read_mmp_as_library(const std::string &path) {
    // Statements are taken strictly in file order, and the calls chained on each statement must
    // follow the order of the values in the record.
    vdx::free_form_reader reader(path, "read_mmp_as_library");
    std::int32_t n_ind = -1, n_snp = -1;
    reader.next_statement().integer(n_ind).end();
    reader.next_statement().integer(n_snp).end();
    mmp_contents m;
    m.n_ind = n_ind;
    m.n_snp = n_snp;
    // The loop runs to the n_ind of the header, whereas read_mmp goes by the lines present, so
    // comparing the two results also compares these counts.
    for (std::int32_t i = 0; i < n_ind; ++i) {
        char id[35];
        std::int32_t sex = -99, dx = -99, group = -99;
        mmp_record r;
        // The row must have its full length before the read, because the reader writes n_ind
        // values straight into its storage.
        r.row.assign(static_cast<std::size_t>(n_ind), -99.0);
        reader.next_statement().text(id, sizeof id).integer(sex).integer(dx).integer(group)
            .reals(r.row.data(), r.row.size()).end();
        // The buffer holds no terminating zero, so the length is given explicitly and all 35
        // characters are taken, trailing blanks included.
        r.id.assign(id, sizeof id);
        r.sex = sex;
        r.dx = dx;
        r.group = group;
        m.records.push_back(std::move(r));
    }
    return m;
}

// The library's reading of an MMp file agrees with `expected`, identifiers
// blank-padded to 35 characters and every number bit for bit.
void expect_library_reads(const std::string &path, const mmp_contents &expected) {
    const mmp_contents got = read_mmp_as_library(path);
    EXPECT_EQ(got.n_ind, expected.n_ind);
    EXPECT_EQ(got.n_snp, expected.n_snp);
    // This assertion and the one on the row sizes guard the indexing into the expected records.
    // They leave this function alone; the calling test runs on.
    ASSERT_EQ(got.records.size(), expected.records.size());
    for (std::size_t i = 0; i < got.records.size(); ++i) {
        const mmp_record &g = got.records[i];
        const mmp_record &e = expected.records[i];
        EXPECT_EQ(g.id, vdx::test::padded(e.id, 35));
        EXPECT_EQ(g.sex, e.sex);
        EXPECT_EQ(g.dx, e.dx);
        EXPECT_EQ(g.group, e.group);
        ASSERT_EQ(g.row.size(), e.row.size());
        // Comparing bit patterns is stricter than ==, which would let 0.0 and -0.0 pass as equal.
        for (std::size_t j = 0; j < g.row.size(); ++j)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(g.row[j]), std::bit_cast<std::uint64_t>(e.row[j]))
                << e.id << " value " << j + 1 << ": " << g.row[j] << " vs " << e.row[j];
    }
}

// Building the string byte by byte keeps zero bytes, at which a string made from a C literal would
// end; the .bed contents contain such bytes or may do so.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (const unsigned v : values) s += static_cast<char>(v);
    return s;
}

// Five individuals A to E, five SNPs; g counts the first allele of the .bim
// line (code 00 -> 2, 10 -> 1, 11 -> 0, 01 missing), four individuals to a
// byte from the low bits up. E is missing everywhere; the unused high bits
// of each second byte are 00, which must not count as genotypes.
//   SNP  A  B  C  D  E
//   s1   2  1  0  1  .   p = 1/2
//   s2   .  2  2  0  .   p = 2/3
//   s3   2  2  .  2  .   monomorphic: dropped
//   s4   1  .  .  .  .   one genotype: dropped
//   s5   0  1  1  .  .   p = 1/3
const std::string hand_bed = bytes({0x6c, 0x1b, 0x01,  //
                                    0xB8, 0x01, 0xC1, 0x01, 0x10, 0x01, 0x56, 0x01, 0x6B, 0x01});
// The lines follow the order of the byte pairs after the three header bytes of hand_bed. The pair
// of s1 is 0xB8 0x01: from the low bits up 0xB8 holds 00, 10, 11, 10, so A to D count 2, 1, 0, 1,
// and 0x01 gives E the missing code 01.
const std::string hand_bim = "1 s1 0 1 A G\n1 s2 0 2 A G\n1 s3 0 3 A G\n1 s4 0 4 A G\n1 s5 0 5 A G\n";
// Columns are FID, IID, father, mother, sex and phenotype. Both ways of writing an unknown
// phenotype occur, -9 for C and 0 for D, and C has the unknown sex 0. The IIDs are unique, so a
// run without --id names the individuals A to E.
const std::string hand_fam = "F1 A 0 0 1 2\nF1 B 0 0 2 1\nF2 C 0 0 0 -9\nF2 D 0 0 2 0\nF3 E 0 0 1 2\n";

void write_fileset(const scratch_dir &dir, const std::string &prefix, const std::string &bed,
                   const std::string &bim, const std::string &fam) {
    write_file(dir.file(prefix + ".bed"), bed);
    write_file(dir.file(prefix + ".bim"), bim);
    write_file(dir.file(prefix + ".fam"), fam);
}

// Standardised SNPs kept (z = (g - 2p) / sqrt(2p(1-p)), missing 0):
//   s1: A sqrt2, B 0, C -sqrt2, D 0;  s2: A 0, B 1, C 1, D -2;
//   s5: A -1, B 1/2, C 1/2, D 0;  E 0 throughout.  MMp = Z Z' / 3.
TEST(MmpCommand, GenotypesGiveTheStandardisedProductByHand) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    // E, never observed, is kept here so that its row of zeros shows.
    const run_result r = run_mmp(dir, "--bfile hand --id fid_iid --keep-unobserved --out hand.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vardelmotrix mmp: 5 individuals, 3 SNPs used, 2 dropped (monomorphic or fewer than two "
                     "observed genotypes); wrote hand.mmp\n"
                     // Observed of five SNPs: A 4, B 4, C 3, D 3, E 0; of five individuals: s1 4, s2 3,
                     // s3 3, s4 1, s5 3.
                     "call rates    individuals: lowest 0 (F3_E), median 0.6; 5 below 0.95 (F1_A, F1_B, F2_C, "
                     "...)\n"
                     "call rates    SNPs: lowest 0.2 (SNP 4 of the .bim), median 0.6; 5 below 0.95\n"
                     "missing       1 individual(s) with no observed genotype at the SNPs used (F3_E) kept: their "
                     "rows are 0, so a run cannot use them\n"
                     "status        2 cases, 1 controls, 2 unknown\n"
                     "sex           2 males, 2 females, 1 unknown\n"
                     "identifiers   longest 4 characters (F1_A): l_id 4 keeps every identifier whole\n");
    // E's row of zeros is told of above; the others rest on few genotypes.
    EXPECT_EQ(r.err, "\rvardelmotrix mmp: 5 of 5 SNPs read (100%)\n"
                     "vardelmotrix mmp: warning: 4 individual(s) with a call rate below 0.95 are in hand.mmp (F1_A "
                     "0.8, F1_B 0.8, F2_C 0.6, ...); --mind 0.05 leaves them out\n");

    const mmp_contents m = read_mmp(dir.file("hand.mmp"));
    EXPECT_EQ(m.n_ind, 5);
    EXPECT_EQ(m.n_snp, 3);
    ASSERT_EQ(m.records.size(), 5u);
    const double expected[5][5] = {
        {1.0, -1.0 / 6, -5.0 / 6, 0.0, 0.0},
        {-1.0 / 6, 5.0 / 12, 5.0 / 12, -2.0 / 3, 0.0},
        {-5.0 / 6, 5.0 / 12, 13.0 / 12, -2.0 / 3, 0.0},
        {0.0, -2.0 / 3, -2.0 / 3, 4.0 / 3, 0.0},
        {0.0, 0.0, 0.0, 0.0, 0.0},
    };
    // id, sex, dx from the .fam (sex 0 and phenotypes -9, 0 unknown), group 1.
    const struct {
        const char *id;
        long sex, dx;
    } table[5] = {{"F1_A", 1, 2}, {"F1_B", 2, 1}, {"F2_C", 0, 0}, {"F2_D", 2, 0}, {"F3_E", 1, 2}};
    for (std::size_t i = 0; i < 5; ++i) {
        const mmp_record &rec = m.records[i];
        EXPECT_EQ(rec.raw_id, table[i].id);
        EXPECT_EQ(rec.sex, table[i].sex) << rec.id;
        EXPECT_EQ(rec.dx, table[i].dx) << rec.id;
        EXPECT_EQ(rec.group, 1) << rec.id;
        ASSERT_EQ(rec.row.size(), 5u);
        for (std::size_t j = 0; j < 5; ++j) {
            EXPECT_NEAR(rec.row[j], expected[i][j], 1e-15) << "element (" << i + 1 << ", " << j + 1 << ")";
            EXPECT_EQ(rec.row[j], m.records[j].row[i]) << "not symmetric at (" << i + 1 << ", " << j + 1 << ")";
        }
    }
}

TEST(MmpCommand, IdentifiersAreQuotedWhereTheReaderWouldSplitThem) {
    // FID, IID, the identifier and how it must stand in the file.
    const struct {
        // The rows cover a plain identifier, a comma with a slash, a semicolon, an inner quotation
        // mark, a leading apostrophe and a leading digit with a star. The FID and IID are joined
        // by an underscore, and the quotes go around the joined identifier, not around its parts.
        const char *fid, *iid, *id, *raw;
    } table[] = {
        {"F", "I", "F_I", "F_I"},
        {"fam,1", "a/b", "fam,1_a/b", "\"fam,1_a/b\""},
        {"x;y", "z", "x;y_z", "\"x;y_z\""},
        {"o\"n", "k", "o\"n_k", "\"o\"\"n_k\""},
        {"'p", "q", "'p_q", "\"'p_q\""},
        {"3*x", "y", "3*x_y", "\"3*x_y\""},
        // 35 characters fit the library's identifiers.
        {"f23456789012345678901234567890", "i234", "f23456789012345678901234567890_i234",
         "f23456789012345678901234567890_i234"},
    };
    std::string fam;
    for (const auto &row : table) fam += std::string(row.fid) + " " + row.iid + " 0 0 1 1\n";
    // Seven individuals, so the .bed needs (7 + 3) / 4 = 2 bytes for its SNP, with one unused pair
    // of bits at the top of the second.
    const std::size_t n = std::size(table);
    // The byte 0x88 added below reads 00, 10, 00, 10 from the low bits up, which is 2, 1, 2, 1
    // first alleles. Both genotypes occur, so the single SNP is not monomorphic and the run has
    // something to use.
    std::string bed = bytes({0x6c, 0x1b, 0x01});
    // One SNP, alternately homozygous for the first allele and heterozygous.
    for (std::size_t b = 0; b < (n + 3) / 4; ++b) bed += static_cast<char>(0x88);
    scratch_dir dir;
    write_fileset(dir, "ids", bed, "1 s1 0 1 A G\n", fam);
    const run_result r = run_mmp(dir, "--bfile ids --id fid_iid --out ids.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents m = read_mmp(dir.file("ids.mmp"));
    ASSERT_EQ(m.records.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(m.records[i].raw_id, table[i].raw);
        EXPECT_EQ(m.records[i].id, table[i].id);
    }
    // The splitter above breaks at blanks alone, so it would not notice a comma or slash left
    // unquoted. Reading the file through the library's reader shows that these identifiers come
    // back whole.
    expect_library_reads(dir.file("ids.mmp"), m);

    // --iid: the IID alone.
    const run_result iid = run_mmp(dir, "--bfile ids --iid --out iid.mmp");
    ASSERT_EQ(iid.status, 0) << iid.err;
    const mmp_contents mi = read_mmp(dir.file("iid.mmp"));
    ASSERT_EQ(mi.records.size(), n);
    // The comma went with the FID, but the slash in the IID is enough to need the quotes.
    EXPECT_EQ(mi.records[1].raw_id, "\"a/b\"");
    EXPECT_EQ(mi.records[6].raw_id, "i234");
}

TEST(MmpCommand, GroupsComeFromTheGroupFileOthersStayInGroupOne) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    // The group file mixes line ends, has an empty line, separates one pair by a tab and lists the
    // individuals in another order than the .fam, so matching must go by identifier and not by
    // position.
    write_file(dir.file("groups.txt"), "F2_C 3\r\n\r\nF1_A\t2\nF3_E 77\n");
    const run_result r = run_mmp(dir, "--bfile hand --id fid_iid --keep-unobserved --groups groups.txt --out g.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents m = read_mmp(dir.file("g.mmp"));
    ASSERT_EQ(m.records.size(), 5u);
    // In .fam order: A, C and E take 2, 3 and 77 from the file, while B and D are not named and
    // stay in 1. The 77 is the highest group accepted.
    const long expected[5] = {2, 1, 3, 1, 77};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(m.records[i].group, expected[i]) << m.records[i].id;
}

// Writes a binary relationship matrix: packed lower triangle, row by row.
void write_floats(const std::string &path, const std::vector<float> &v) {
    // The view carries an explicit length because floats contain zero bytes; 1.0f alone has two.
    // Six values give 24 bytes, in the byte order of the machine.
    write_file(path, std::string_view(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float)));
}

TEST(MmpCommand, RelationshipMatrixRoundTripsExactly) {
    scratch_dir dir;
    // (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
    const std::vector<float> grm = {1.0f, 0.1f, 0.987654321f, -0.0123f, 3.0e-8f, 1.25f};
    write_floats(dir.file("g.grm.bin"), grm);
    // Mean 100.5: rounded to 101.
    write_floats(dir.file("g.grm.N.bin"), {100, 101, 102, 100, 99, 101});
    // The identifier file also mixes line ends and has a trailing blank after the last IID, none
    // of which may reach the identifiers.
    write_file(dir.file("g.grm.id"), "f1 i1\nf2 i2\r\nf 3 \n");
    // The pair of an element of the packed triangle.
    const std::size_t at[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};

    const run_result r = run_mmp(dir, "--grm g --id fid_iid --out g.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents m = read_mmp(dir.file("g.mmp"));
    EXPECT_EQ(m.n_ind, 3);
    EXPECT_EQ(m.n_snp, 101);
    ASSERT_EQ(m.records.size(), 3u);
    const char *ids[3] = {"f1_i1", "f2_i2", "f_3"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.records[i].raw_id, ids[i]);
        // A relationship matrix carries neither sex nor status, and no file supplies them here, so
        // both are written as 0, unknown.
        EXPECT_EQ(m.records[i].sex, 0);
        EXPECT_EQ(m.records[i].dx, 0);
        ASSERT_EQ(m.records[i].row.size(), 3u);
        // For i >= j the packed position is i(i + 1)/2 + j counted from 0, so (2, 1) is 3 + 1 = 4;
        // the table at uses the same position for (1, 2). The comparison is exact: 0.1f widened to
        // double is not 0.1, so a file with too few digits would fail.
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_EQ(m.records[i].row[j], static_cast<double>(grm[at[i][j]])) << i << "," << j;
    }
    expect_library_reads(dir.file("g.mmp"), m);

    // --snps takes the place of the count file, which may then be absent.
    fs::remove(dir.file("g.grm.N.bin"));
    // The run takes place after the count file is gone, so the 5000 can come from the option
    // alone.
    const run_result s = run_mmp(dir, "--grm g --snps 5000 --out s.mmp");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(read_mmp(dir.file("s.mmp")).n_snp, 5000);
}

// The rows are rendered in batches on every core: a cohort of many batches
// comes out with every row in its place and every value in its column.
TEST(MmpCommand, ManyRowsComeOutInOrder) {
    scratch_dir dir;
    constexpr std::size_t n = 700;
    std::vector<float> grm;
    std::string ids;
    for (std::size_t r = 0; r < n; ++r) {
        // The value encodes its own place: c stays below 1000, so 1000 r + c differs for every
        // element. The largest, 699699, is below 2^24 and therefore exact as a float.
        for (std::size_t c = 0; c <= r; ++c) grm.push_back(static_cast<float>(1000 * r + c));
        ids += "f i" + std::to_string(r) + "\n";
    }
    write_floats(dir.file("g.grm.bin"), grm);
    write_file(dir.file("g.grm.id"), ids);
    const run_result r = run_mmp(dir, "--grm g --snps 10 --out g.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents m = read_mmp(dir.file("g.mmp"));
    ASSERT_EQ(m.records.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        // Assertions rather than expectations are used in these loops, so one misplaced row ends
        // the test instead of reporting up to 490000 elements.
        ASSERT_EQ(m.records[i].id, "i" + std::to_string(i));
        ASSERT_EQ(m.records[i].row.size(), n) << "row " << i;
        // The input holds just the lower triangle, so an element above the diagonal must equal its
        // mirror image: (2, 5) and (5, 2) both read 5002, counting from 0.
        for (std::size_t j = 0; j < n; ++j)
            ASSERT_EQ(m.records[i].row[j], static_cast<double>(1000 * std::max(i, j) + std::min(i, j))) << i << "," << j;
    }
}

// The thread count (--threads, which also sets the BLAS product's) changes
// no byte of the file: genotypes of 300 individuals, missing ones among
// them, and a relationship matrix of 700 rows, both over many row batches.
TEST(MmpCommand, EveryThreadCountWritesTheSameFile) {
    scratch_dir dir;
    constexpr std::size_t n_ind = 300, n_snp = 400;
    std::string bed = bytes({0x6c, 0x1b, 0x01}), bim, fam;
    // The start value is fixed, so each run of the test builds the same genotypes. The unsigned
    // arithmetic below wraps modulo 2^32 by definition.
    std::uint32_t state = 12345;
    for (std::size_t s = 0; s < n_snp; ++s) {
        for (std::size_t byte = 0; byte < (n_ind + 3) / 4; ++byte) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator with a power-of-two
            // modulus repeat after short periods. Its four bit pairs are four genotypes, and the
            // pair 01 brings in the missing ones.
            bed += static_cast<char>(state >> 24);
        }
        bim += "1 s" + std::to_string(s) + " 0 " + std::to_string(s + 1) + " A G\n";
    }
    for (std::size_t i = 0; i < n_ind; ++i) fam += "f i" + std::to_string(i) + " 0 0 1 " + (i % 2 ? "2" : "1") + "\n";
    write_fileset(dir, "g", bed, bim, fam);
    std::vector<float> grm;
    std::string ids;
    for (std::size_t r = 0; r < 700; ++r) {
        // Dividing by 1400 gives values that mostly have no short decimal form, negative ones
        // among them, so the number formatting is exercised as well as the order of the rows.
        for (std::size_t c = 0; c <= r; ++c) grm.push_back(static_cast<float>(r + c) / 1400.0f - 0.3f);
        ids += "f i" + std::to_string(r) + "\n";
    }
    write_floats(dir.file("m.grm.bin"), grm);
    write_file(dir.file("m.grm.id"), ids);

    for (const std::string input : {"--bfile g", "--grm m --snps 10"}) {
        const run_result one = run_mmp(dir, input + " --threads 1 --out one.mmp");
        ASSERT_EQ(one.status, 0) << one.err;
        // The file from one thread is the reference for the byte comparison. It is also parsed
        // once, so that two equally incomplete files cannot pass for a match.
        const std::string expected = read_file(dir.file("one.mmp"));
        const mmp_contents m = read_mmp(dir.file("one.mmp"));
        ASSERT_EQ(m.records.size(), input == "--bfile g" ? n_ind : 700u) << input;
        // The empty entry stands for a run without --threads, which covers the command's default
        // count.
        for (const std::string threads : {"2", "3", "7", "64", ""}) {
            const std::string option = threads.empty() ? "" : " --threads " + threads;
            const run_result r = run_mmp(dir, input + option + " --out other.mmp");
            ASSERT_EQ(r.status, 0) << r.err;
            // The comparison is wrapped in EXPECT_TRUE so that a difference does not print two
            // whole matrix files.
            EXPECT_TRUE(read_file(dir.file("other.mmp")) == expected) << input << option;
        }
    }
}

// A failure names its cause in one line, ends with status 2 and leaves
// nothing under the output name nor any temporary file beside it; an MMp
// file already there stays as it was.
TEST(MmpCommand, BadInputEndsWithAMessageAndNoFile) {
    std::string long_fam = hand_fam;
    long_fam.replace(long_fam.find("F2 D"), 4, "F2 D23456789012345678901234567890123");
    const struct {
        const char *name;
        std::string bed, bim, fam, groups;
        const char *args;
        const char *message;
    } cases[] = {
        {"bed one byte short", hand_bed.substr(0, hand_bed.size() - 1), hand_bim, hand_fam, "", "--bfile t",
         "t.bed has 12 bytes; 5 SNPs of 5 individuals need 13"},
        {"bed for fewer SNPs than the bim", hand_bed, hand_bim + "1 s6 0 6 A G\n", hand_fam, "", "--bfile t",
         "t.bed has 13 bytes; 6 SNPs of 5 individuals need 15"},
        {"wrong magic bytes", "\x6c\x1c\x01" + hand_bed.substr(3), hand_bim, hand_fam, "", "--bfile t",
         "t.bed is not a PLINK .bed file: it starts with the bytes 0x6c 0x1c, not 0x6c 0x1b"},
        {"text where the bed should be", "1 s1 0 1 A G\n", hand_bim, hand_fam, "", "--bfile t",
         "t.bed is not a PLINK .bed file: it starts with the bytes 0x31 0x20, not 0x6c 0x1b"},
        {"bed of two bytes", bytes({0x6c, 0x1b}), hand_bim, hand_fam, "", "--bfile t",
         "t.bed has 2 byte(s): not a PLINK .bed file, which starts with the 3 bytes 0x6c 0x1b 0x01"},
        {"empty bed", "", hand_bim, hand_fam, "", "--bfile t",
         "t.bed has 0 byte(s): not a PLINK .bed file, which starts with the 3 bytes 0x6c 0x1b 0x01"},
        {"empty fam", hand_bed, hand_bim, "\n \n", "", "--bfile t",
         "t.fam holds no individuals (no line that is not blank); the .fam file names the individuals of the .bed "
         "file, one per line"},
        {"empty bim", hand_bed.substr(0, 3), "", hand_fam, "", "--bfile t",
         "t.bim holds no SNPs (no line that is not blank); the .bim file names the SNPs of the .bed file, one per "
         "line"},
        {"mind leaving nobody", hand_bed, hand_bim, hand_fam, "", "--bfile t --mind 0.1",
         "--mind 0.1 leaves no individual of t.fam: every one has a missing rate above it"},
        {"geno and maf leaving no SNP", hand_bed, hand_bim, hand_fam, "", "--bfile t --geno 0.1 --maf 0.2",
         "no SNP of t.bed is left: of 5, --geno removed 5, --maf 0 and 0 are monomorphic or have fewer than two "
         "observed genotypes"},
        {"individual-major order", bytes({0x6c, 0x1b, 0x00}) + hand_bed.substr(3), hand_bim, hand_fam, "",
         "--bfile t", "t.bed is not in SNP-major order (third byte is not 0x01); only SNP-major files can be read"},
        {"fam with five columns", hand_bed, hand_bim, "F1 A 0 0 1 2\nF1 B 0 0 2\n", "", "--bfile t",
         "t.fam line 2 has 5 columns; a .fam line needs 6 (FID IID father mother sex phenotype)"},
        {"identifier of 36 characters", hand_bed, hand_bim, long_fam, "", "--bfile t --id fid_iid",
         "the identifier of individual F2_D23456789012345678901234567890123 (t.fam line 4) has 36 "
         "characters; at most 35 fit an MMp identifier"},
        {"group file naming an unknown individual", hand_bed, hand_bim, hand_fam, "F1_A 2\nF9_Z 2\n",
         "--bfile t --id fid_iid --groups groups.txt", "groups.txt line 2 names the individual F9_Z, who is not in the input"},
        {"group file naming an individual twice", hand_bed, hand_bim, hand_fam, "F1_A 2\nF1_A 3\n",
         "--bfile t --id fid_iid --groups groups.txt", "groups.txt line 2 names the individual F1_A again (first on line 1)"},
        {"group that is not a whole number", hand_bed, hand_bim, hand_fam, "F1_A 2.5\n",
         "--bfile t --id fid_iid --groups groups.txt", "groups.txt line 1: the group 2.5 is not a whole number"},
        {"group outside the run's groups", hand_bed, hand_bim, hand_fam, "A 2\nB 78\n", "--bfile t --groups groups.txt",
         "groups.txt line 2: the group 78 is outside 1 to 77, the groups a run counts"},
        {"group below 1", hand_bed, hand_bim, hand_fam, "C 0\n", "--bfile t --groups groups.txt",
         "groups.txt line 1: the group 0 is outside 1 to 77, the groups a run counts"},
        {"phenotype outside the coding", hand_bed, hand_bim, hand_fam, "F1 A 3\n", "--bfile t --pheno groups.txt",
         "groups.txt line 1: the phenotype 3 is not 1 (control), 2 (case), 0 or -9 (missing); give --1 for 0/1 coding"},
        {"IIDs not unique under --id iid", hand_bed, hand_bim, hand_fam + "F4 A 0 0 1 1\n", "", "--bfile t --id iid",
         "the identifier A stands for two individuals (t.fam line 1 and t.fam line 6); use --id fid_iid"},
        {"no usable SNP", hand_bed.substr(0, 3) + hand_bed.substr(7, 4), "1 s3 0 3 A G\n1 s4 0 4 A G\n", hand_fam,
         "", "--bfile t", "none of the 2 SNPs of t.bed is usable (all are monomorphic or have fewer than two "
         "observed genotypes)"},
        {"missing bim", hand_bed, "", hand_fam, "", "--bfile t", "cannot open t.bim: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_fileset(dir, "t", c.bed, c.bim, c.fam);
        if (std::string(c.name) == "missing bim") fs::remove(dir.file("t.bim"));
        if (!c.groups.empty()) write_file(dir.file("groups.txt"), c.groups);
        const run_result r = run_mmp(dir, std::string(c.args) + " --out out.mmp");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(last_line(r.err), "vardelmotrix mmp: " + std::string(c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir.file("out.mmp")));
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
    }
}

TEST(MmpCommand, BadRelationshipMatrixEndsWithAMessageAndKeepsAnOldFile) {
    const struct {
        const char *name;
        // Numbers of floats to write, not bytes. Three individuals need 3 * 4 / 2 = 6 values or 24
        // bytes, so 5 values make 20 bytes, 7 make 28 and 4 make 16; each case has one file of the
        // wrong size.
        std::size_t grm_values, count_values;
        const char *args;
        const char *message;
    } cases[] = {
        {"truncated matrix", 5, 6, "--grm g", "g.grm.bin has 20 bytes; the lower triangle of 3 individuals needs 24 "
                                              "(the file is truncated)"},
        {"matrix too long", 7, 6, "--grm g", "g.grm.bin has 28 bytes; the lower triangle of 3 individuals needs 24"},
        {"truncated count file", 6, 4, "--grm g", "g.grm.N.bin has 16 bytes; the lower triangle of 3 individuals needs 24 (the file is truncated)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_file(dir.file("g.grm.id"), "f1 i1\nf2 i2\nf3 i3\n");
        write_floats(dir.file("g.grm.bin"), std::vector<float>(c.grm_values, 0.5f));
        write_floats(dir.file("g.grm.N.bin"), std::vector<float>(c.count_values, 10.0f));
        // The old file must be there before the run, so that its unchanged bytes afterwards show
        // that a failed run does not replace or empty it.
        write_file(dir.file("out.mmp"), "old\r\n");
        const run_result r = run_mmp(dir, std::string(c.args) + " --out out.mmp");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(last_line(r.err), "vardelmotrix mmp: " + std::string(c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir.file("out.mmp")), "old\r\n");
    }
}

TEST(MmpCommand, CommandLineNeedsOneInputAndAnOutput) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    // In turn: no input, no output, two inputs at once, and --snps with genotypes, where the SNPs
    // are counted from the data.
    for (const char *args : {"--out x.mmp", "--bfile hand", "--bfile hand --grm hand --out x.mmp",
                             "--bfile hand --snps 10 --out x.mmp"}) {
        SCOPED_TRACE(args);
        const run_result r = run_mmp(dir, args);
        // Unlike the tests of bad input, which demand status 2, any status but 0 is accepted for a
        // faulty command line, as long as something is said on the error stream.
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(fs::exists(dir.file("x.mmp")));
    }
}

// Values of a whitespace-separated text matrix, row by row.
std::vector<std::vector<double>> read_text_matrix(const std::string &path) {
    // Fields are split at any run of blanks or tabs, and rows may differ in length, so the caller
    // must check each row's size before indexing. An empty line would give an empty row.
    std::vector<std::vector<double>> rows;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        std::string f;
        while (fields >> f) row.push_back(to_double(f));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Simulated genotypes without missing values: our matrix is the square
// relationship matrix of the genotype toolkit, to the six significant
// digits it prints. 9000 SNPs of 37 people take two blocks of SNPs.
TEST(MmpCommand, AgreesWithTheToolkitRelationshipMatrix) {
    const std::string toolkit = "/usr/bin/plink1.9";
    // Without the toolkit the test fails instead of being skipped, so a setup lacking it does not
    // go unnoticed.
    ASSERT_TRUE(fs::exists(toolkit)) << toolkit << " is missing (scripts/setup installs it)";
    scratch_dir dir;
    // Allele frequencies from 0.2 keep every SNP polymorphic in 37 people.
    write_file(dir.file("sim.txt"), "9000 null 0.2 0.5 1 1\n");
    const std::string cd = "cd '" + dir.path().string() + "' && '" + toolkit + "' ";
    // The 19 cases and 18 controls are the 37 people. The order matters: this command writes the
    // sim fileset that both the toolkit's next run and ours read.
    ASSERT_EQ(std::system((cd + "--simulate sim.txt --simulate-ncases 19 --simulate-ncontrols 18 --seed 3 "
                                "--make-bed --out sim >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((cd + "--bfile sim --make-rel square --out rel >/dev/null 2>&1").c_str()), 0);

    const run_result r = run_mmp(dir, "--bfile sim --out sim.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents m = read_mmp(dir.file("sim.mmp"));
    // All 9000 SNPs must have been used, otherwise the two matrices would be sums over different
    // SNPs divided by different counts.
    EXPECT_EQ(m.n_snp, 9000);
    const auto rel = read_text_matrix(dir.file("rel.rel"));
    ASSERT_EQ(m.records.size(), 37u);
    ASSERT_EQ(rel.size(), 37u);
    for (std::size_t i = 0; i < 37; ++i) {
        ASSERT_EQ(rel[i].size(), 37u);
        for (std::size_t j = 0; j < 37; ++j) {
            // The bound is relative to our value: near 1.00000 half a unit of the sixth digit is
            // 5e-6, just what it allows, and for larger leading digits it is wider than needed.
            // The added 1e-12 keeps it from vanishing for values near 0.
            const double ours = m.records[i].row[j];
            // Six significant digits: within half a unit of the sixth.
            EXPECT_LE(std::fabs(ours - rel[i][j]), 5e-6 * std::fabs(ours) + 1e-12)
                << "(" << i + 1 << ", " << j + 1 << "): " << ours << " vs " << rel[i][j];
        }
    }
}

// Status and sex from --pheno and --fam for a relationship matrix, which
// has neither; identifiers by IID when the IIDs are unique; the counts; and
// a parameter file whose l_id keeps every identifier whole.
TEST(MmpCommand, PhenotypesAndSexesComeFromTheirFiles) {
    scratch_dir dir;
    write_floats(dir.file("g.grm.bin"), {1.0f, 0.1f, 1.0f, 0.1f, 0.1f, 1.0f, 0.1f, 0.1f, 0.1f, 1.0f});
    // The identifiers include a hyphen, a number and a number with leading zeros: 0012 must come
    // out as text, not as 12.
    write_file(dir.file("g.grm.id"), "f1 ps-per200\nf2 1001\nf3 0012\nf4 a_long_identifier_01\n");
    // PLINK coding: 1 control, 2 case, -9 missing; f4 is not named.
    write_file(dir.file("pheno.txt"), "FID IID dx\nf1 ps-per200 2\nf2 1001 1\nf3 0012 -9\nf9 nobody 1\n");
    // f3 is absent here, so its sex stays unknown. f4 has phenotype 2 here but is not named in
    // pheno.txt, and its expected status is 0: with --pheno given, the .fam supplies the sex
    // alone.
    write_file(dir.file("sexes.fam"), "f1 ps-per200 0 0 1 -9\nf2 1001 0 0 2 -9\nf4 a_long_identifier_01 0 0 1 2\n");
    const run_result r = run_mmp(dir, "--grm g --snps 5000 --fam sexes.fam --pheno pheno.txt --params p.txt --out g.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vardelmotrix mmp: 4 individuals, based on 5000 SNPs; wrote g.mmp\n"
                     "status        1 cases, 1 controls, 2 unknown\n"
                     "sex           2 males, 1 females, 1 unknown\n"
                     "identifiers   longest 20 characters (a_long_identifier_01): l_id 20 keeps every identifier "
                     "whole\n"
                     "wrote p.txt: a parameter file for g.mmp (check the output directory and the exclusion file)\n");
    // The one line counted is that of f9. The heading of pheno.txt names nobody in the input
    // either, but is not counted.
    EXPECT_EQ(r.err, "vardelmotrix mmp: warning: 1 line(s) of pheno.txt name nobody in the input\n");
    const mmp_contents m = read_mmp(dir.file("g.mmp"));
    ASSERT_EQ(m.records.size(), 4u);
    const struct {
        const char *id;
        long sex, dx;
    } expected[4] = {{"ps-per200", 1, 2}, {"1001", 2, 1}, {"0012", 0, 0}, {"a_long_identifier_01", 1, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.records[i].id, expected[i].id);
        EXPECT_EQ(m.records[i].sex, expected[i].sex) << expected[i].id;
        EXPECT_EQ(m.records[i].dx, expected[i].dx) << expected[i].id;
    }
    const std::string params = read_file(dir.file("p.txt"));
    // The nested searches find the end of the first, second and third line in turn, so the first
    // three lines are compared in full.
    EXPECT_EQ(params.substr(0, params.find("\n", params.find("\n", params.find("\n") + 1) + 1) + 1),
              "run01    extension of every output file name (1 to 5 characters)\n"
              "\"results/\"    output directory, relative to where the run starts (must exist, ends in /)\n"
              "\"g.mmp\"    MMp file\n");
    // The line end in front ties the 20 to the start of a line, so 120 would not match; 20 is the
    // length of a_long_identifier_01.
    EXPECT_NE(params.find("\n20    identifier length l_id"), std::string::npos) << params;

    // --1: 0 control, 1 case.
    write_file(dir.file("pheno01.txt"), "f1 ps-per200 1\nf2 1001 0\nf3 0012 0\nf4 a_long_identifier_01 -9\n");
    const run_result z = run_mmp(dir, "--grm g --snps 5000 --pheno pheno01.txt --1 --out z.mmp");
    ASSERT_EQ(z.status, 0) << z.err;
    const mmp_contents mz = read_mmp(dir.file("z.mmp"));
    // The file keeps its own coding whatever the input's: under --1 a 1 becomes 2, a 0 becomes 1,
    // and -9 still becomes 0.
    const long dx01[4] = {2, 1, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(mz.records[i].dx, dx01[i]) << mz.records[i].id;
}

// Without --keep-unobserved an individual with no observed genotype is left
// out: its row would be 0, which no run can use.
TEST(MmpCommand, IndividualsWithNoObservedGenotypeAreLeftOut) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    const run_result r = run_mmp(dir, "--bfile hand --out hand.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    // The message names E by IID alone, since this run does not ask for --id fid_iid and the IIDs
    // are unique.
    EXPECT_NE(r.out.find("missing       1 individual(s) with no observed genotype at the SNPs used (E) left out; "
                         "--keep-unobserved keeps them\n"),
              std::string::npos)
        << r.out;
    const mmp_contents m = read_mmp(dir.file("hand.mmp"));
    // read_mmp accepts a record only if its row has n_ind values, so four records show that both
    // the row and the column of E are gone.
    ASSERT_EQ(m.records.size(), 4u);
    EXPECT_EQ(m.records[0].id, "A");  // the IIDs are unique: identifiers by IID
    EXPECT_EQ(m.records[3].id, "D");
    // The same values as in the test by hand: E had no genotype to add to the allele frequencies
    // or the products, and the divisor is still 3 SNPs, so leaving it out changes none of the
    // others.
    EXPECT_NEAR(m.records[0].row[0], 1.0, 1e-15);
    EXPECT_NEAR(m.records[3].row[3], 4.0 / 3, 1e-15);
}

TEST(MmpCommand, NotFiniteRelationshipsAreRefused) {
    scratch_dir dir;
    write_file(dir.file("g.grm.id"), "f1 a\nf2 b\n");
    // The second packed value is element (2, 1), which is why the message names b before a with
    // row 2, column 1. The diagonal is finite, so the off-diagonal value alone causes the refusal.
    write_floats(dir.file("g.grm.bin"), {1.0f, std::nanf(""), 1.0f});
    const run_result r = run_mmp(dir, "--grm g --snps 100 --out g.mmp");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(last_line(r.err), "vardelmotrix mmp: g.grm.bin holds nan for b and a (row 2, column 1): every value must "
                                "be finite; remove these individuals or mend the matrix");
    EXPECT_FALSE(fs::exists(dir.file("g.mmp")));
}

}  // namespace

namespace {

// A fileset made for the filters: 80 individuals, 400 SNPs of random
// genotypes. Most individuals miss 1% of their genotypes, a few 15% to
// 97%; SNPs 300 to 339 also miss 40% of the genotypes of individuals 0 to
// 29, so that whether --mind or --geno comes first changes who is left;
// SNPs 340 to 379 have rare alleles and 380 to 389 are monomorphic.
struct filter_fileset {
    static constexpr std::size_t n_ind = 80, n_snp = 400;
    std::string bed = bytes({0x6c, 0x1b, 0x01}), bim, fam;

    filter_fileset() {
        std::uint64_t state = 88172645463325252ull;
        const auto uniform = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        std::vector<double> missing_of(n_ind, 0.01);
        const double high[] = {0.15, 0.25, 0.35, 0.5, 0.7, 0.97};
        for (std::size_t k = 0; k < std::size(high); ++k) missing_of[5 + 11 * k] = high[k];
        for (std::size_t s = 0; s < n_snp; ++s) {
            double p = 0.1 + 0.8 * uniform();
            if (s >= 340 && s < 380) p = 0.002 + 0.05 * uniform();
            if (s >= 380 && s < 390) p = 0.0;
            std::vector<unsigned> code(n_ind);
            for (std::size_t i = 0; i < n_ind; ++i) {
                const double extra = s >= 300 && s < 340 && i < 30 ? 0.4 : 0.0;
                if (uniform() < missing_of[i] + extra) {
                    code[i] = 1;
                    continue;
                }
                const int copies = (uniform() < p) + (uniform() < p);
                code[i] = copies == 2 ? 0u : copies == 1 ? 2u : 3u;
            }
            for (std::size_t b = 0; b < (n_ind + 3) / 4; ++b) {
                unsigned v = 0;
                for (std::size_t k = 0; k < 4 && 4 * b + k < n_ind; ++k) v |= code[4 * b + k] << (2 * k);
                bed += static_cast<char>(v);
            }
            bim += "1 rs" + std::to_string(s + 1) + " 0 " + std::to_string(1000 + s) + " A G\n";
        }
        for (std::size_t i = 0; i < n_ind; ++i)
            fam += "fam" + std::to_string(i / 2) + " ind" + std::to_string(i) + " 0 0 " + (i % 2 ? "1" : "2") + " " +
                   (i % 3 ? "1" : "2") + "\n";
    }
};

// The FID IID pairs of a .fam file, in order.
std::vector<std::string> fam_pairs(const std::string &path) {
    std::vector<std::string> pairs;
    std::istringstream in(read_file(path));
    for (std::string fid, iid, rest; in >> fid >> iid && std::getline(in, rest);) pairs.push_back(fid + " " + iid);
    return pairs;
}

// The FID IID pairs of a tab-separated table with a header whose FID and
// IID are in columns `fid` and `fid + 1`, and the last column of each row.
std::vector<std::pair<std::string, std::string>> table_pairs(const std::string &path, std::size_t fid) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
        if (f.size() < fid + 2) {
            ADD_FAILURE() << path << ": " << line;
            continue;
        }
        rows.emplace_back(f[fid] + " " + f[fid + 1], f.back());
    }
    return rows;
}

std::size_t line_count(const std::string &path) {
    const std::string text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// --mind, --geno and --maf leave the individuals and SNPs that both
// toolkits leave with the same options in one command, and the matrix is
// the one of the fileset the toolkit writes; the counts in the output and
// the list of those left out agree with it.
TEST(MmpCommand, FiltersLeaveWhatTheToolkitsLeave) {
    scratch_dir dir;
    const filter_fileset set;
    write_fileset(dir, "raw", set.bed, set.bim, set.fam);
    const std::string filters = "--mind 0.3 --geno 0.2 --maf 0.05";
    const run_result r = run_mmp(dir, "--bfile raw --id fid_iid " + filters + " --out ours.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const mmp_contents ours = read_mmp(dir.file("ours.mmp"));

    for (const std::string toolkit : {"/usr/bin/plink1.9", "/usr/bin/plink2"}) {
        SCOPED_TRACE(toolkit);
        ASSERT_TRUE(fs::exists(toolkit)) << toolkit << " is missing (scripts/setup installs it)";
        const std::string cd = "cd '" + dir.path().string() + "' && '" + toolkit + "' ";
        ASSERT_EQ(std::system((cd + "--bfile raw " + filters + " --make-bed --out ref >/dev/null 2>&1").c_str()), 0);
        const std::vector<std::string> kept = fam_pairs(dir.file("ref.fam"));
        const std::size_t snps = line_count(dir.file("ref.bim"));
        // The fixture tells the orders apart: --geno before --mind, in two
        // commands, leaves other individuals.
        ASSERT_EQ(std::system((cd + "--bfile raw --geno 0.2 --make-bed --out geno1 >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(std::system((cd + "--bfile geno1 --mind 0.3 --make-bed --out geno2 >/dev/null 2>&1").c_str()), 0);
        EXPECT_NE(fam_pairs(dir.file("geno2.fam")), kept);

        std::vector<std::string> in_file;
        for (const auto &[pair, id] : table_pairs(dir.file("ours.mmp.idmap"), 1)) in_file.push_back(pair);
        EXPECT_EQ(in_file, kept);
        ASSERT_EQ(ours.records.size(), kept.size());
        EXPECT_EQ(static_cast<std::size_t>(ours.n_snp), snps);
        const std::size_t removed_snps = filter_fileset::n_snp - snps;

        // Everyone else is in the list of those left out, for low call rates.
        const std::vector<std::string> all = fam_pairs(dir.file("raw.fam"));
        std::vector<std::string> expected_out;
        for (const std::string &p : all)
            if (std::find(kept.begin(), kept.end(), p) == kept.end()) expected_out.push_back(p);
        std::vector<std::string> listed_out;
        for (const auto &[pair, reason] : table_pairs(dir.file("ours.mmp.leftout"), 1)) {
            listed_out.push_back(pair);
            EXPECT_EQ(reason, "low_call_rate") << pair;
        }
        EXPECT_EQ(listed_out, expected_out);
        EXPECT_GE(expected_out.size(), 4u);

        // The counts: --mind of every individual, --geno of every SNP, --maf
        // of those --geno left; together the SNPs the toolkit removed.
        const std::string filters_line = r.out.substr(r.out.find("filters       "));
        const std::string mind_part = "--mind 0.3 removed " + std::to_string(expected_out.size()) + " of 80 individuals";
        EXPECT_EQ(filters_line.find("filters       in this order: " + mind_part + ", then --geno 0.2 removed "), 0u)
            << filters_line;
        std::size_t geno = 0, maf = 0, of = 0;
        ASSERT_EQ(std::sscanf(filters_line.c_str() + filters_line.find("--geno 0.2 removed "),
                              "--geno 0.2 removed %zu of 400 SNPs, then --maf 0.05 removed %zu of %zu SNPs", &geno,
                              &maf, &of),
                  3)
            << filters_line;
        EXPECT_EQ(geno + maf, removed_snps);
        EXPECT_EQ(of, 400 - geno);
        EXPECT_GE(geno, 1u);
        EXPECT_GE(maf, 10u);  // the monomorphic SNPs at least

        // The matrix is that of the toolkit's filtered fileset (whose
        // alleles may be swapped: the same values to rounding).
        const run_result again = run_mmp(dir, "--bfile ref --id fid_iid --out theirs.mmp");
        ASSERT_EQ(again.status, 0) << again.err;
        const mmp_contents theirs = read_mmp(dir.file("theirs.mmp"));
        ASSERT_EQ(theirs.records.size(), ours.records.size());
        EXPECT_EQ(theirs.n_snp, ours.n_snp);
        for (std::size_t i = 0; i < ours.records.size(); ++i) {
            EXPECT_EQ(theirs.records[i].id, ours.records[i].id);
            for (std::size_t j = 0; j < ours.records.size(); ++j)
                EXPECT_NEAR(theirs.records[i].row[j], ours.records[i].row[j], 1e-12) << i << "," << j;
        }
    }
}

// Without filters every individual stays, the ones of a low call rate are
// named on standard error with the option that leaves them out, and the
// list of those left out holds only the one with no genotype at all.
TEST(MmpCommand, LowCallRatesAreReportedAndTheLeftOutListed) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    write_file(dir.file("hand.mmp.leftout"), "ID\tFID\tIID\tREASON\nold\told\told\tlow_call_rate\n");
    const run_result r = run_mmp(dir, "--bfile hand --out hand.mmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 4 individual(s) with a call rate below 0.95 are in hand.mmp (A 0.8, B 0.8, C 0.6, "
                         "...); --mind 0.05 leaves them out"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("hand.mmp.leftout")), "ID\tFID\tIID\tREASON\nE\tF3\tE\tno_genotype\n");
    // --mind 0.3 takes out C and D (2 of 5 missing) and E; --geno 0.3 then
    // sees A and B only: s2 and s4 miss one of the two, s3 is monomorphic
    // in them, s1 and s5 are used.
    const run_result f = run_mmp(dir, "--bfile hand --mind 0.3 --geno 0.3 --out f.mmp");
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out.find("vardelmotrix mmp: 2 individuals, 2 SNPs used, 1 dropped (monomorphic or fewer than two "
                         "observed genotypes); wrote f.mmp\n"),
              0u)
        << f.out;
    EXPECT_NE(f.out.find("filters       in this order: --mind 0.3 removed 3 of 5 individuals, then --geno 0.3 "
                         "removed 2 of 5 SNPs\n"),
              std::string::npos)
        << f.out;
    // Frequencies over A and B alone: s1 (A 2, B 1) p = 3/4, s5 (A 0, B 1)
    // p = 1/4, both of variance 3/8; z of A is 0.5 / sqrt(3/8) and -0.5 /
    // sqrt(3/8), z of B -0.5 / sqrt(3/8) and 0.5 / sqrt(3/8).
    const mmp_contents m = read_mmp(dir.file("f.mmp"));
    ASSERT_EQ(m.records.size(), 2u);
    EXPECT_NEAR(m.records[0].row[0], 2.0 / 3, 1e-15);
    EXPECT_NEAR(m.records[0].row[1], -2.0 / 3, 1e-15);
    EXPECT_EQ(read_file(dir.file("f.mmp.leftout")),
              "ID\tFID\tIID\tREASON\nC\tF2\tC\tlow_call_rate\nD\tF2\tD\tlow_call_rate\nE\tF3\tE\tlow_call_rate\n");
    // A relationship matrix leaves nobody out, and says so.
    write_floats(dir.file("g.grm.bin"), {1.0f, 0.1f, 1.0f});
    write_file(dir.file("g.grm.id"), "f1 a\nf2 b\n");
    write_file(dir.file("g.mmp.leftout"), "ID\tFID\tIID\tREASON\nold\told\told\tno_genotype\n");
    ASSERT_EQ(run_mmp(dir, "--grm g --snps 10 --out g.mmp").status, 0);
    EXPECT_EQ(read_file(dir.file("g.mmp.leftout")), "ID\tFID\tIID\tREASON\n");
}

TEST(MmpCommand, FilterValuesOutsideTheirRangeAreUsageErrors) {
    scratch_dir dir;
    write_fileset(dir, "hand", hand_bed, hand_bim, hand_fam);
    const struct {
        const char *args, *message;
    } cases[] = {
        {"--mind 1.5", "--mind 1.5: the value must be a number from 0 to 1"},
        {"--geno -0.1", "--geno -0.1: the value must be a number from 0 to 1"},
        {"--maf 0.6", "--maf 0.6: the value must be a number from 0 to 0.5"},
        {"--maf 1e", "--maf 1e: the value must be a number from 0 to 0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run_mmp(dir, "--bfile hand " + std::string(c.args) + " --out x.mmp");
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(last_line(r.err), "vardelmotrix mmp: " + std::string(c.message));
        EXPECT_FALSE(fs::exists(dir.file("x.mmp")));
    }
}

}  // namespace
