// The exclusion file.
#include "inputs/input_check.h"

#include "inputs/check_support.h"
#include "inputs/item_scanner.h"

namespace vdx::cli {

using namespace check_detail;

// Each line gives at most one entry, made from its first item whatever its repeat count. An
// unclosed quote or a bad repeat count stops the reading, but the entries found so far are still
// returned and the collected warnings still added.
std::vector<listed_identifier> read_exclusion_list(const std::string &file, check_report &report) {
    std::vector<listed_identifier> entries;
    mapped_file f(file);
    if (!f.ok()) {
        report.add(severity::error, file, "cannot be read (" + f.error() + ")", true);
        return entries;
    }
    const std::string_view bytes = f.bytes();
    // A byte-order mark is reported but not cut off, so the first entry carries it, as in the run.
    check_text_form(bytes, file, severity::warning, report);
    item_scanner in(bytes);
    examples several, slashed;
    // A null item repeats the entry before it; on the first line that is an identifier of blanks.
    std::string previous(id_length, ' ');
    item it;
    while (in.start_statement()) {
        // Taken before the item is read, because a quoted identifier can span line ends and move
        // the scanner on.
        const std::int64_t line = in.line();
        const std::string_view text = in.rest_of_current_line();
        // A line that starts with a slash gives no entry and leaves the previous identifier as it
        // was.
        if (!in.next(it)) {
            if (in.slash_seen()) slashed.add("line " + std::to_string(line));
            continue;
        }
        if (it.unclosed) {
            report.add(severity::error, line_of(file, line),
                       "a quotation mark opens an identifier that no mark closes: the run reads the rest of the file "
                       "as one identifier and fails at its end; close the quote",
                       true);
            break;
        }
        if (it.bad_repeat_count) {
            report.add(severity::error, line_of(file, line),
                       "the identifier \"" + std::string(it.text) +
                           "\" reads as a repeat count of 0 or above 2147483647 (r*), on which the run fails; quote it",
                       true);
            break;
        }
        listed_identifier e{it.null ? previous : std::string(it.text), line};
        const bool cut_by_slash = !it.quoted && in.slash_seen();
        // The call also moves to the next line; without it the B of "A B" would become an entry of
        // its own.
        const std::int64_t left = in.slash_seen() ? 0 : in.rest_of_line();
        if (cut_by_slash || (!it.quoted && text.find('/') != std::string_view::npos))
            slashed.add("line " + std::to_string(line));
        if (left > 0) several.add("line " + std::to_string(line));
        // Copied before the move below empties the entry.
        previous = e.text;
        entries.push_back(std::move(e));
    }
    if (several.count() > 0)
        report.add(severity::warning, file,
                   std::to_string(several.count()) +
                       " line(s) hold more than one identifier; the run reads only the first of each line: " +
                       several.list() + "; put one identifier on each line");
    if (slashed.count() > 0)
        report.add(severity::warning, file,
                   std::to_string(slashed.count()) +
                       " line(s) hold an unquoted slash, which ends the identifier: " + slashed.list() +
                       "; quote identifiers that hold a slash");
    return entries;
}

}  // namespace vdx::cli
