// vardelmotrix_events.h: what a run does, as values, for a C++ program that
// runs the library (the command, the distributed program, a test).
//
// The run log tells a person what the run did; these events tell a program
// the same facts without reading text: each step as it begins and ends,
// each decomposition with the size of its matrix, the cohort's counts, the
// dimensions the run chose and why, each clustering pass and each cluster,
// the log's headings, each entry of the exclusion list that matched nobody,
// each result file once it is closed whole, in the fast mode how each
// partial spectrum was answered, the parameters as the run read them, and
// the failure that ended a run on an error.
//
// Contract:
//  - The program defines the observer pointer once, in one of its own
//    source files:
//        vdx::run_observer *vdx::run_event_observer = nullptr;
//    and sets it with set_run_observer() before it calls the library. The
//    library only declares it (weakly), so it adds nothing to the library's
//    exported names; a host that defines none (R, Python, C through
//    vardelmotrix.h) gets no call, and the library does no work for events.
//  - Calls come on the thread that called the library, in the run's order,
//    between the log lines they belong with. An observer must return
//    quickly, must not throw, must not end the run and must not call the
//    library.
//  - Nothing here changes what the library writes: its files, log and exit
//    statuses are the same with and without an observer.
//  - Counts follow the run log's convention where they are eigenpairs: an
//    eigenvector count here never includes the trivial first eigenvector
//    (the log's "NUMBER OF SIGNIFICANT EIGENVALUES" is the same number).
#ifndef VARDELMOTRIX_EVENTS_H
#define VARDELMOTRIX_EVENTS_H

#include <cstdint>
#include <string_view>

namespace vdx {

// The steps of one run through genetic_distance_matching_, in the order the
// entry routine calls them on each choice.
enum class run_step : std::int32_t {
    read_input_data,
    read_mmp_matrix,
    transform_mmp_matrix,
    exclude_individuals,
    determine_dimensions,
    determine_clusters,
    scale_eigenvectors,
    write_minimum_distance_data,
    write_matching_files,
    significant_eigenvectors,
    write_eigenvalue_decomposition,
};

// The routine's name without its trailing underscore ("read_mmp_matrix").
constexpr std::string_view step_name(run_step s) {
    switch (s) {
    case run_step::read_input_data: return "read_input_data";
    case run_step::read_mmp_matrix: return "read_mmp_matrix";
    case run_step::transform_mmp_matrix: return "transform_mmp_matrix";
    case run_step::exclude_individuals: return "exclude_individuals";
    case run_step::determine_dimensions: return "determine_dimensions";
    case run_step::determine_clusters: return "determine_clusters";
    case run_step::scale_eigenvectors: return "scale_eigenvectors";
    case run_step::write_minimum_distance_data: return "write_minimum_distance_data";
    case run_step::write_matching_files: return "write_matching_files";
    case run_step::significant_eigenvectors: return "significant_eigenvectors";
    case run_step::write_eigenvalue_decomposition: return "write_eigenvalue_decomposition";
    }
    return "?";
}

// One eigen-decomposition of a subset's normalized Laplacian.
struct decomposition_event {
    enum class call : std::int32_t { all_eigenvalues, smallest_eigenpairs };
    call what = call::all_eigenvalues;
    std::int32_t n = 0;    // order of the matrix: the subset's size
    std::int32_t nev = 0;  // eigenpairs asked (all n for all_eigenvalues), the trivial one included
    bool kept = false;     // served from this run's earlier decomposition of the same subset
    bool fast = false;     // the fast solver mode
    bool logged = false;   // the run log reports it (the step writes its detail lines)
};

// The individuals of the run once the exclusion list has been applied.
struct cohort_event {
    std::int32_t individuals = 0;  // records of the MMp file
    std::int32_t in_analysis = 0;
    std::int32_t excluded = 0;     // by the exclusion list
    std::int32_t cases = 0;        // in the analysis, status 2
    std::int32_t controls = 0;     // in the analysis, status 1
    std::int32_t other_status = 0; // in the analysis, any other status: neither case nor control
};

// The dimension of the whole problem, as the run fixed it.
struct dimensions_event {
    std::int32_t individuals = 0;   // in the analysis: the order of the decomposition
    std::int32_t significant = 0;   // eigenvectors the eigengap heuristic found significant
    std::int32_t used = 0;          // eigenvectors every later step uses
    std::int32_t fewest = 0;        // the least the run uses where the bound allows it
    std::int32_t bound = 0;         // the largest the parameter file allows
    double critical_value = 0.0;    // what each eigengap was compared with (the log gives it to six decimals)
    bool noise_floor = false;       // the formula came to 0 or less: the critical value is the noise floor
    std::int32_t snps = 0;          // the SNP number the critical value used
};

// The parameter file as read_input_data read it, told right after the log
// echoed it. Texts have their trailing blanks removed and are valid during
// the call.
struct parameters_event {
    std::string_view ext;               // the extension of the result names (the names pad it to 5 characters)
    std::string_view output_directory;  // the directory part of the second value, its separator included
    std::string_view mmp_file;
    std::string_view exclusion_file;
    std::int32_t l_id = 0;              // the identification length as given
    std::int32_t l_id_used = 0;         // as the result files use it: 0 to 35
    std::int32_t min_cluster = 0;
    std::int32_t output = 0;            // the output level
    std::int32_t max_dimensions = 0;    // as given, the trivial eigenvector counted; -1: no bound
    std::int32_t snp_number = 0;        // as given; -1: from the MMp file
};

// The error a run ends on, told just before the library writes its message
// and ends the process with `status`. Texts are valid during the call.
struct failure_event {
    std::string_view routine;
    std::string_view file;     // empty when no file is involved
    std::int64_t line = 0;     // 0: no line number
    std::string_view problem;
    std::int32_t status = 0;   // 2, or 1 when memory ran out
};

// One pass of the clustering, as it starts: the individuals not yet
// assigned are decomposed (the first pass takes the decomposition of the
// whole analysis) and cut until a cluster is found.
struct clustering_pass_event {
    std::int32_t pass = 0;         // 1, 2, ...
    std::int32_t individuals = 0;  // in the analysis and not yet assigned to a cluster
};

// A cluster assigned by the clustering.
struct cluster_event {
    std::int32_t cluster = 0;      // its number, 1, 2, ...
    std::int32_t size = 0;
    bool small = false;            // fewer than the minimum cluster size
    bool homogeneous = false;      // the group the heuristic found no structure in
    std::int32_t remaining = 0;    // individuals still unassigned after it
};

// In the fast mode, for each subset the partial solver was considered for:
// whether its smallest eigenpairs came from the partial solver with every
// decision certified, or from the dense solver, and why.
enum class dense_reason : std::uint8_t {
    none,              // the partial solver answered, certified
    below_crossover,   // the subset is smaller than the partial solver's crossover
    block_too_large,   // more than half the subset's eigenpairs were asked for
    not_symmetric,     // the subset's weights are not symmetric
    no_decision,       // the computed gaps cannot decide the count
    not_converged,     // the partial solver did not converge, even tightened
    not_certified,     // residuals or orthonormality too large, or a margin too small, even tightened
};

struct partial_spectrum_event {
    std::int32_t n = 0;            // individuals of the subset
    std::int32_t nev = 0;          // eigenpairs asked, the trivial one included
    bool eigenvalue_step = true;   // false: the eigenvector step
    dense_reason dense = dense_reason::none;
    bool tightened = false;        // a second, tighter solve was made
    double largest_residual = 0.0; // max ||L v - lambda v|| of the last partial result (0 when none)
    double orthonormality = 0.0;   // max |V^T V - I| of the last partial result
    double smallest_margin = 0.0;  // min |gap - critical value| over the decided gaps (0 when none)
    std::int64_t products = 0;     // products with the matrix, the certification pass included
    bool single_precision = false; // the weights, and so the solver's products, in single precision
};

// An entry of the exclusion list that names no individual of the MMp file:
// it excluded nobody.
struct exclusion_event {
    std::string_view id;  // the entry's first l_id characters, as the log names it; valid during the call
};

// A heading of the run log, told right after the log wrote it: the steps
// and the parts of them that the log opens with an upper-case line. Those
// written with the log's detail (the decompositions' parts) come only when
// the step writes its detail lines.
enum class run_heading : std::int32_t {
    read_mmp_matrix,               // READ THE MMp MATRIX AND INDIVIDUAL INFORMATION
    construct_weight_matrix,       // CONSTRUCT WEIGHT MATRIX FROM MMp
    transformation_completed,      // TRANSFORMATION COMPLETED
    check_exclusions,              // CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS
    counts_after_exclusion,        // COUNTS AFTER EXCLUSION OF INDIVIDUALS
    determine_dimension,           // DETERMINE THE DIMENSION OF THE PROBLEM
    determine_eigenvalues,         // DETERMINE THE EIGENVALUES
    significant_number,            // DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES
    eigengap_heuristic,            // USING THE EIGENGAP HEURISTIC
    significant_count,             // NUMBER OF SIGNIFICANT EIGENVALUES :: count
    used_count,                    // NUMBER OF EIGENVALUES USED FOR CALCULATIONS :: count
    determine_eigenvectors,        // DETERMINE THE SIGNIFICANT EIGENVECTORS
    continuing_with_clusters,      // CONTINUING WITH DETERMINING CLUSTERS and outliers
    assign_clusters,               // ASSIGN THE CLUSTERS TO THE INDIVIDUALS
    clustering_completed,          // CLUSTERING COMPLETED
    rescale_eigenvectors,          // RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS
    decomposition_stored,          // SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN ::
    distance_matrix,               // CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS ...
    minimum_distances_stored,      // MINIMUM DISTANCES ARE STORED IN ::
    matching_file,                 // WRITE THE FILE THAT IS USED FOR THE MATCHING STEP
};

struct heading_event {
    run_heading heading = run_heading::read_mmp_matrix;
    std::int32_t count = 0;  // the eigenvector count of significant_count and used_count (the trivial one aside)
};

// A result file the library closed whole: every byte written.
struct file_event {
    std::string_view path;  // as the library names it to the system; valid during the call
    std::int64_t bytes = 0;
};

class run_observer {
public:
    virtual void step_began(run_step) noexcept {}
    virtual void step_ended(run_step) noexcept {}
    virtual void decomposition_began(const decomposition_event &) noexcept {}
    virtual void decomposition_ended(const decomposition_event &) noexcept {}
    virtual void cohort_counted(const cohort_event &) noexcept {}
    virtual void dimensions_chosen(const dimensions_event &) noexcept {}
    virtual void clustering_pass_began(const clustering_pass_event &) noexcept {}
    virtual void cluster_assigned(const cluster_event &) noexcept {}
    virtual void file_closed(const file_event &) noexcept {}
    virtual void partial_spectrum(const partial_spectrum_event &) noexcept {}
    virtual void heading_written(const heading_event &) noexcept {}
    virtual void exclusion_unmatched(const exclusion_event &) noexcept {}
    virtual void parameters_read(const parameters_event &) noexcept {}
    // The process ends after this call returns: an observer writes what it
    // keeps of the event before returning.
    virtual void run_failed(const failure_event &) noexcept {}

protected:
    ~run_observer() = default;
};

// Defined by the program that runs the library, nowhere else (see above).
extern run_observer *run_event_observer __attribute__((weak, visibility("default")));

// Sets the observer of the runs that follow; nullptr stops the events.
inline void set_run_observer(run_observer *o) noexcept {
    if (&run_event_observer != nullptr) run_event_observer = o;
}

// The observer the program set; nullptr when it set none or defines none.
inline run_observer *installed_run_observer() noexcept {
    return &run_event_observer != nullptr ? run_event_observer : nullptr;
}

}  // namespace vdx

#endif
