// The library's boundary as a host sees it: every name of the export list is
// declared by the header (checked by compiling header_check.c as C), is
// reachable through dlopen, and nothing else is exported.
#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iterator>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The names of src/exports.txt, through the list the build makes from it.
#define VDX_EXPORTED_ROUTINE(name) #name,
#define VDX_EXPORTED_DATA(name)
constexpr const char *routines[] = {
#include "vardelmotrix_exports.inc"
};
#undef VDX_EXPORTED_ROUTINE
#undef VDX_EXPORTED_DATA
#define VDX_EXPORTED_ROUTINE(name)
#define VDX_EXPORTED_DATA(name) #name,
constexpr const char *data_symbols[] = {
#include "vardelmotrix_exports.inc"
};
#undef VDX_EXPORTED_ROUTINE
#undef VDX_EXPORTED_DATA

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

extern "C" std::size_t vdx_header_check_names(void);

TEST(Exports, TheHeaderDeclaresEveryListedName) {
    // The list names the 23 routines and 25 variables of the interface.
    EXPECT_EQ(std::size(routines), 23u);
    EXPECT_EQ(std::size(data_symbols), 25u);
    EXPECT_EQ(vdx_header_check_names(), std::size(routines) + std::size(data_symbols));
}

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
    std::set<std::string> expected(std::begin(routines), std::end(routines));
    expected.insert(std::begin(data_symbols), std::end(data_symbols));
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
