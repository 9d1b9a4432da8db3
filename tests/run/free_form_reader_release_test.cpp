// A large file gives back the pages it has read past; every statement after
// that must still see its own bytes, whatever page boundary it straddles.
#include "formats/free_form_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vdx::free_form_reader;
using vdx::test::scratch_dir;
using vdx::test::write_file;

TEST(FreeFormReaderRelease, StatementsAfterTheReleasedPagesReadTheirOwnValues) {
    // About 80 MB, beyond the size at which pages are handed back; line k
    // holds k, then 39 values whose digits depend on k, and a remark that
    // the statement leaves unread.
    constexpr int lines = 200000;
    constexpr int values = 39;
    std::string content;
    content.reserve(static_cast<std::size_t>(lines) * 420);
    for (int k = 0; k < lines; ++k) {
        content += std::to_string(k);
        for (int j = 0; j < values; ++j) content += " -0." + std::to_string(1000000 + (k * 7 + j) % 9000000);
        content += " remark " + std::string(static_cast<std::size_t>(k % 97), 'x') + "\n";
    }
    scratch_dir d;
    write_file(d.file("large.txt"), content);
    content.clear();

    free_form_reader in(d.file("large.txt"), "test_read");
    std::vector<double> v(values);
    int wrong = 0;
    for (int k = 0; k < lines && wrong < 5; ++k) {
        std::int32_t first = -1;
        in.next_statement().integer(first).reals(v.data(), v.size()).end();
        bool same = first == k;
        for (int j = 0; j < values; ++j)
            same = same && v[static_cast<std::size_t>(j)] ==
                               -std::stod("0." + std::to_string(1000000 + (k * 7 + j) % 9000000));
        if (!same) {
            ++wrong;
            ADD_FAILURE() << "statement " << k << " read " << first << ", " << v[0] << " ...";
        }
    }
}

}  // namespace
