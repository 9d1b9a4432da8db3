// A file is mapped when its last page is partly filled (the zero fill ends
// the last value) and copied otherwise; a value that ends the file must read
// the same on either side of a page boundary.
#include "run/free_form_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vdx::free_form_reader;
using vdx::test::scratch_dir;
using vdx::test::write_file;

TEST(FreeFormReaderMapping, LastValueEndsTheFileAtEveryPageBoundary) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The last value has 17 significant digits: the digit loops run to the
    // very last byte of the file.
    const std::string last = "-0.12345678901234567";
    for (const std::size_t size : {page - 1, page, page + 1, 2 * page}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        const std::string head = "3\n2.25\n";
        const std::string content = head + std::string(size - head.size() - 4 - last.size(), ' ') + "1.5 " + last;
        ASSERT_EQ(content.size(), size);
        scratch_dir d;
        write_file(d.file("in.txt"), content);
        free_form_reader in(d.file("in.txt"), "test_read");
        std::int32_t n = 0;
        in.next_statement().integer(n).end();
        std::vector<double> v(3, 0.0);
        in.next_statement().reals(v.data(), v.size()).end();
        EXPECT_EQ(n, 3);
        EXPECT_EQ(v[0], 2.25);
        EXPECT_EQ(v[1], 1.5);
        EXPECT_EQ(v[2], -0.12345678901234567);
    }
}

}  // namespace
