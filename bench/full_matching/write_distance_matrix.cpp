// Writes a case-control distance matrix file and a significant-eigenvector
// file as a matching run writes them, for the full-matching benchmarks:
// individuals drawn around five population centres in four dimensions,
// rows scaled to unit length, distances between the scaled rows. The
// population is the group number.
//
//   write_distance_matrix CASES CONTROLS DIR EXT [SEED]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes synthetic input files for a matching run from a single seeded random stream. The stream
// supplies the centres first, then the cases, then the controls, so changing the order or number
// of draws changes all that follows for the same seed. The table lists cases before controls,
// while the matrix puts the smaller side in its rows. Labels are a letter and a zero-based index,
// and they tie a matrix row or column to its table line.
constexpr int dims = 4;
constexpr int populations = 5;

struct individual {
    double x[dims];
    int group;
};

// The generator comes in by reference, so the call for the controls continues where the cases
// stopped and does not repeat their noise.
std::vector<individual> draw(long n, std::mt19937_64 &rng, const double (&centre)[populations][dims]) {
    std::normal_distribution<double> noise(0.0, 0.15);
    std::uniform_int_distribution<int> pick(0, populations - 1);
    std::vector<individual> out(static_cast<std::size_t>(n));
    for (auto &who : out) {
        // Groups run from 1 to 5 as written to the table, hence the minus one when a centre is
        // looked up.
        who.group = pick(rng) + 1;
        double norm = 0.0;
        for (int k = 0; k < dims; ++k) {
            who.x[k] = centre[who.group - 1][k] + noise(rng);
            norm += who.x[k] * who.x[k];
        }
        // The sum of squares must be complete before any coordinate is divided. Unit rows keep
        // every distance between 0 and 2, up to rounding.
        for (double &v : who.x) v /= std::sqrt(norm);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: write_distance_matrix CASES CONTROLS DIR EXT [SEED]\n");
        return 2;
    }
    const long n_cases = std::atol(argv[1]);
    const long n_controls = std::atol(argv[2]);
    const std::string dir = argv[3];
    std::string ext = argv[4];
    // Pads or cuts to exactly five characters: "ab" gains three blanks, which then stand in both
    // file names, and "abcdefg" becomes "abcde".
    ext.resize(5, ' ');
    std::mt19937_64 rng(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
    double centre[populations][dims];
    std::normal_distribution<double> spread(0.0, 1.0);
    for (auto &c : centre)
        for (double &v : c) v = spread(rng);
    const std::vector<individual> cases = draw(n_cases, rng, centre);
    const std::vector<individual> controls = draw(n_controls, rng, centre);

    // With 300 cases and 200 controls the matrix has 200 K rows and 300 C columns. Equal counts
    // leave the cases in the rows.
    const bool reversed = n_cases > n_controls;
    const auto &rows = reversed ? controls : cases;
    const auto &cols = reversed ? cases : controls;
    const char row_letter = reversed ? 'K' : 'C';
    const char col_letter = reversed ? 'C' : 'K';

    std::FILE *table = std::fopen((dir + "/significant_eigenvector_" + ext + ".txt").c_str(), "wb");
    std::FILE *matrix = std::fopen((dir + "/distance_" + ext + ".matrix").c_str(), "wb");
    if (table == nullptr || matrix == nullptr) {
        std::perror("write_distance_matrix");
        return 1;
    }
    // The table: cases first, then controls (file order; the matrix keeps it).
    for (long i = 0; i < n_cases; ++i) std::fprintf(table, "C%07ld  1 2%2d\r\n", i, cases[static_cast<std::size_t>(i)].group);
    for (long j = 0; j < n_controls; ++j)
        std::fprintf(table, "K%07ld  1 1%2d\r\n", j, controls[static_cast<std::size_t>(j)].group);
    for (std::size_t c = 0; c < cols.size(); ++c) std::fprintf(matrix, "%c%07zu ", col_letter, c);
    std::fputs("\r\n", matrix);
    std::string line;
    char field[32];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::snprintf(field, sizeof field, "%c%07zu ", row_letter, r);
        line = field;
        for (const individual &other : cols) {
            double d2 = 0.0;
            for (int k = 0; k < dims; ++k) d2 += (rows[r].x[k] - other.x[k]) * (rows[r].x[k] - other.x[k]);
            // Fixed width of 13: 0.5 becomes 5.00000E-01 after two blanks, and those blanks are
            // what separates neighbouring values.
            std::snprintf(field, sizeof field, "%13.5E", std::sqrt(d2));
            line += field;
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), matrix);
    }
    std::fclose(table);
    return std::fclose(matrix) == 0 ? 0 : 1;
}
