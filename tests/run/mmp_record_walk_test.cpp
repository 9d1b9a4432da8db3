// The MMp records walked item by item for a client that judges them itself
// (`vardelmotrix check`): what each record's variables take, how each record
// ends, and where the walk stops.
#include "formats/free_form_reader.h"
#include "formats/mmp_record_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using vdx::free_form_reader;
using vdx::input::mmp_walk;

// Drops the faults the reader reports. The test judges a walk by the client's log and the returned
// mmp_walk alone.
struct ignored final : vdx::read_faults {
    void found(const vdx::read_fault &) override {}
};

// Turns the callbacks into one text, so that a single comparison checks their order as well as
// their arguments. A record gives "R", its index, "@", its line and the line's text in brackets,
// then index=value for each item, then how it ended.
struct logged final : vdx::input::mmp_record_client {
    std::string log;
    void record_starts(std::int64_t i, long line, std::string_view text) override {
        log += "R" + std::to_string(i) + "@" + std::to_string(line) + "[" + std::string(text) + "]";
    }
    void item(std::int64_t, std::int64_t k, const vdx::lexis::free_form_item &it) override {
        log += " " + std::to_string(k) + "=";
        // A null is written as a tilde, which keeps it apart from an item whose text is empty.
        log += it.what == vdx::lexis::free_form_item::kind::null ? std::string("~") : std::string(it.text());
    }
    void record_ends(std::int64_t, bool slash, long left, bool spanned) override {
        // The newline is written only here, so a record that the data cuts short leaves a log
        // without one at its end, as in the case that stops inside record 1.
        log += std::string(slash ? " slash" : "") + " left " + std::to_string(left) + (spanned ? " spanned" : "") + "\n";
    }
};

TEST(MmpRecordWalk, EachRecordsItemsItsEndAndWhereTheWalkStops) {
    const std::string id40(40, 'x');
    const struct {
        const char *name;
        std::string records;  // after the two header lines
        std::int64_t n;
        std::string log;
        mmp_walk::end how;
        // The index of the first record not completed, which equals n when all were read.
        std::int64_t record;
        long more_at_line;
    } cases[] = {
        {"one record a line, values left", "A 1 2 1 1.0 0.5 9 9\nB 1 1 1 0.5 1.0\n", 2,
         "R0@3[A 1 2 1 1.0 0.5 9 9] 0=A 1=1 2=2 3=1 4=1.0 5=0.5 left 2\n"
         "R1@4[B 1 1 1 0.5 1.0] 0=B 1=1 2=1 3=1 4=0.5 5=1.0 left 0\n",
         mmp_walk::end::all_records, 2, 0},
        {"nulls and a repeat count across lines", "A,,1 1\n2*0.5\n", 2,
         "R0@3[A,,1 1] 0=A 1=~ 2=1 3=1 4=0.5 5=0.5 left 0 spanned\n", mmp_walk::end::before_record, 1, 0},
        // The slash's line goes with it: the next record starts on the line after.
        {"a slash", "A 1 1 1 1.0/ 0.5\nB 1 1 1 0.5 1.0\n", 2,
         "R0@3[A 1 1 1 1.0/ 0.5] 0=A 1=1 2=1 3=1 4=1.0 slash left 0 spanned\n"
         "R1@4[B 1 1 1 0.5 1.0] 0=B 1=1 2=1 3=1 4=0.5 5=1.0 left 0\n",
         mmp_walk::end::all_records, 2, 0},
        {"the data ends inside a record", "A 1 1 1 1.0 0.5\nB 1 1\n", 2,
         "R0@3[A 1 1 1 1.0 0.5] 0=A 1=1 2=1 3=1 4=1.0 5=0.5 left 0\nR1@4[B 1 1] 0=B 1=1 2=1",
         mmp_walk::end::inside_record, 1, 0},
        {"records after the last, a whole identifier", id40 + " 1 1 1 1.0\n\n  C 2\n", 1,
         "R0@3[" + id40 + " 1 1 1 1.0] 0=" + id40 + " 1=1 2=1 3=1 4=1.0 left 0\n", mmp_walk::end::all_records, 1,
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 9 in the header differs from every n in the table: the walk goes by the count it is
        // passed.
        const std::string bytes = "9\n100\n" + c.records;
        ignored sink;
        free_form_reader in("in.mmp", bytes, sink, free_form_reader::items_only{});
        in.next_statement().end();
        in.next_statement().end();
        logged client;
        const mmp_walk walked = vdx::input::walk_mmp_records(in, c.n, client);
        EXPECT_EQ(client.log, c.log);
        EXPECT_EQ(walked.how, c.how);
        EXPECT_EQ(walked.record, c.record);
        EXPECT_EQ(walked.more_at_line, c.more_at_line);
    }
}

}  // namespace
