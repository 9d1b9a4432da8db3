/*
 * Walks n records through the free-form reader, handing each item to the client as it is taken and
 * storing none, then tells how the walk ended.
 */
#include "formats/mmp_record_walk.h"

#include "formats/free_form_reader.h"

namespace vdx::input {

mmp_walk walk_mmp_records(free_form_reader &in, std::int64_t n, mmp_record_client &client) {
    using got = free_form_reader::statement::item_kind;
    const std::int64_t items = n + 4;
    for (std::int64_t i = 0; i < n; ++i) {
        free_form_reader::statement st = in.next_statement();
        if (!in.skip_to_value()) return {mmp_walk::end::before_record, i, 0};
        const long first_line = in.line();
        client.record_starts(i, first_line, in.rest_of_current_line());
        std::int64_t k = 0;
        for (; k < items; ++k) {
            const lexis::free_form_item *it = nullptr;
            const got g = st.item(it);
            // A slash may stop the loop early, so a client can get fewer than n + 4 items.
            if (g == got::ended || g == got::end_of_data) break;
            client.item(i, k, *it);
        }
        const bool slash = st.slash_seen();
        // Data ending right after the last item still makes a whole record: with n = 3, k is 7 by
        // then. A record cut short gets no record_ends.
        if (!slash && k < items) return {mmp_walk::end::inside_record, i, 0};
        // A slash's line goes with it before the record is judged.
        if (slash) st.end();
        const bool spanned = in.line() != first_line;
        const long left = slash ? 0 : st.end_counting_rest();
        client.record_ends(i, slash, left, spanned);
    }
    in.next_statement();
    return {mmp_walk::end::all_records, n, in.skip_to_value() ? in.line() : 0};
}

}  // namespace vdx::input
