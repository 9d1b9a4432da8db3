// The library's boundary as a host sees it: every exported routine and data
// symbol is reachable through dlopen, and nothing else is exported.
#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

namespace {

constexpr std::array<const char *, 23> routines = {
    "genetic_distance_matching_", "read_input_data_", "read_mmp_matrix_", "transform_mmp_matrix_",
    "exclude_individuals_", "determine_dimensions_", "determine_eigenvalues_", "significant_eigenvalues_",
    "significant_eigenvectors_", "write_eigenvalue_decomposition_", "determine_clusters_",
    "scale_eigenvectors_", "hc_", "hcass_", "ioffset_", "isort_", "calculate_distance_njw_",
    "write_matching_files_", "write_matching_r_", "write_minimum_distance_data_",
    "write_minimum_distance_r_", "writeline_", "deallocate_arrays_"};

constexpr std::array<const char *, 25> data_symbols = {
    "__write_module_MOD_wline", "__input_module_MOD_data_dir", "__input_module_MOD_exclusion_file",
    "__input_module_MOD_ext", "__input_module_MOD_l_dir", "__input_module_MOD_l_id",
    "__input_module_MOD_min_cluster", "__input_module_MOD_mmp_file", "__input_module_MOD_output",
    "__parameter_module_MOD_max_sig_ev", "__parameter_module_MOD_n_snp_use", "__data_module_MOD_ind",
    "__data_module_MOD_mmp", "__data_module_MOD_n_ind", "__data_module_MOD_n_snp",
    "__work_module_MOD_dist", "__work_module_MOD_eval", "__work_module_MOD_evec",
    "__work_module_MOD_id_list", "__work_module_MOD_list", "__work_module_MOD_master_ev",
    "__work_module_MOD_min_distance", "__work_module_MOD_n_cluster", "__work_module_MOD_n_eff",
    "__work_module_MOD_sd_ev"};

class loaded_library {
public:
    loaded_library() : handle_(dlopen(VDX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~loaded_library() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    void *handle() const { return handle_; }

private:
    void *handle_;
};

TEST(Exports, EveryRoutineAndDataSymbolIsFoundThroughDlopen) {
    loaded_library lib;
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    for (const char *name : routines) EXPECT_NE(dlsym(lib.handle(), name), nullptr) << name;
    for (const char *name : data_symbols) EXPECT_NE(dlsym(lib.handle(), name), nullptr) << name;
    // The eigen-solvers stay in their own library, reachable through the handle.
    EXPECT_NE(dlsym(lib.handle(), "dsyev_"), nullptr);
    EXPECT_NE(dlsym(lib.handle(), "dsyevr_"), nullptr);
}

TEST(Exports, ScalarsOfAFreshlyLoadedLibraryAreZeroAndArraysUnallocated) {
    loaded_library lib;
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    const auto *n_ind = static_cast<const std::int32_t *>(dlsym(lib.handle(), "__data_module_MOD_n_ind"));
    const auto *mmp = static_cast<const vdx_array *>(dlsym(lib.handle(), "__data_module_MOD_mmp"));
    const auto *n_eff = static_cast<const double *>(dlsym(lib.handle(), "__work_module_MOD_n_eff"));
    ASSERT_NE(n_ind, nullptr);
    ASSERT_NE(mmp, nullptr);
    ASSERT_NE(n_eff, nullptr);
    EXPECT_EQ(*n_ind, 0);
    EXPECT_EQ(mmp->base, nullptr);
    EXPECT_EQ(mmp->extent[0], 0);
    EXPECT_EQ(*n_eff, 0.0);
    // Texts hold no text: blanks, never zero bytes that would cut file names.
    const auto *ext = static_cast<const char *>(dlsym(lib.handle(), "__input_module_MOD_ext"));
    const auto *data_dir = static_cast<const char *>(dlsym(lib.handle(), "__input_module_MOD_data_dir"));
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(data_dir, nullptr);
    EXPECT_EQ(std::string(ext, 5), "     ");
    EXPECT_EQ(std::string(data_dir, 150), std::string(150, ' '));
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheInterface) {
    const std::string command = std::string("nm -D --defined-only ") + VDX_LIBRARY_PATH;
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> found;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        found.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(p), 0);
    std::set<std::string> expected(routines.begin(), routines.end());
    expected.insert(data_symbols.begin(), data_symbols.end());
    EXPECT_EQ(found, expected);
}

TEST(Exports, IndividualRecordHasTheFixedLayout) {
    EXPECT_EQ(offsetof(individual, id), 0u);
    EXPECT_EQ(offsetof(individual, sex), 36u);
    EXPECT_EQ(offsetof(individual, dx), 40u);
    EXPECT_EQ(offsetof(individual, group), 44u);
    EXPECT_EQ(offsetof(individual, in_analysis), 48u);
    EXPECT_EQ(offsetof(individual, in_subset), 52u);
    EXPECT_EQ(offsetof(individual, cluster), 56u);
    EXPECT_EQ(sizeof(individual), 60u);
}

}  // namespace
