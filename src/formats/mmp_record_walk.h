// The records of an MMp file as the run's read statements take them (an
// identifier, sex, status and group, then the n values of its row; a record
// a statement of its own), walked item by item for a client that judges
// them itself (`vardelmotrix check`) instead of storing them: the free-form
// reader's statements over the bytes, after the two header statements.
#pragma once

#include "formats/free_form_items.h"

#include <cstdint>
#include <string_view>

namespace vdx {
class free_form_reader;
}

namespace vdx::input {

class mmp_record_client {
public:
    // Record i (from 0) starts at `line`; `text` is that line from the
    // record's first item on.
    virtual void record_starts(std::int64_t i, long line, std::string_view text) = 0;
    // Item k of record i as its variable takes it: 0 the identifier, 1 to 3
    // the sex, status and group codes, 4 + j value j of its row (a null
    // value too, which leaves the variable as it was).
    virtual void item(std::int64_t i, std::int64_t k, const lexis::free_form_item &it) = 0;
    // Record i is over: ended by a slash (its line discarded with it), or
    // its n + 4 items taken, `left` values then still on its last line,
    // which the run drops. `spanned`: the reader is off the record's first
    // line by then.
    virtual void record_ends(std::int64_t i, bool slash, long left, bool spanned) = 0;

protected:
    ~mmp_record_client() = default;
};

struct mmp_walk {
    enum class end : std::uint8_t {
        all_records,    // the n records read
        before_record,  // the data ended before record `record`
        inside_record,  // the data ended inside record `record`
    };
    end how = end::all_records;
    std::int64_t record = 0;
    // After all n records: the line where more of the file starts, which
    // the run never reads; 0 for nothing but white space.
    long more_at_line = 0;
};

// The n records from the reader's position (its header statements read).
mmp_walk walk_mmp_records(free_form_reader &in, std::int64_t n, mmp_record_client &client);

}  // namespace vdx::input
