// Free-form reading of the input files (parameter, MMp and exclusion files).
//
// Rules: values are separated by commas, semicolons (like commas), blanks,
// tabs or line ends (LF or CR LF); blanks around a comma belong to it; empty
// lines are skipped. A slash ends the statement (unfilled variables keep
// their values); a null value (nothing between commas, or a comma first)
// leaves its variable unchanged; r*value repeats, r* gives r nulls. Once the
// last variable is filled the rest of its line is discarded (the next line
// is never skipped). Integers: sign and digits ("Bad integer for item %d in
// list input", "Integer overflow while reading item %d"). Reals: digits with
// optional point and exponent (E/e/D/d, or a sign alone as in 1.5-3),
// Inf/Infinity/NaN in any case, converted to the nearest double ("Bad real
// number in item %d of list input"). Texts: quoted (' or ", doubled mark for
// one, line ends inside skipped) or up to the first blank, tab, comma,
// slash, semicolon or line end; cut or blank-padded to the variable. A file
// that ends before the statement is complete: "End of file".
// Every error ends the run naming the routine, the file and a line: that of
// the bad value, or for an end of file that of the statement's first value
// (the record the file ended in). A repeat count of zero is an error ("Bad
// repeat count in item %d of list input").
//
// The reader is built in four parts: the file held in memory
// (file_buffer.h), the lexer of its items and the walk of a statement
// (free_form_items.h, which `vardelmotrix check` reads by too), the decimal
// parser of reals (decimal_parsing.h) and the statements here, with the
// characters they share in free_form_lexis.h.
#pragma once

#include "base/failure.h"
#include "formats/free_form_items.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vdx {

// What ends a run in the reading of a statement, for a reader that collects
// the faults instead (`vardelmotrix check` and the command's look ahead into
// the parameter file): the variable keeps its value and reading goes on; at
// the end of the data the statement is over.
struct read_fault {
    enum class kind : std::uint8_t {
        bad_integer,
        integer_overflow,
        bad_real,
        bad_repeat_count,
        end_of_file,
        misuse,  // a statement read out of order: `text` says how
    };
    kind what;
    long line;             // as the run's message names it
    int item;              // the variable of the statement, from 1
    std::string_view text; // the value's text (empty at the end of the data)
};

class read_faults {
public:
    virtual ~read_faults() = default;
    virtual void found(const read_fault &fault) = 0;
};

class free_form_reader {
public:
    // Opens `name` (trailing blanks dropped) for reading; it must exist.
    free_form_reader(std::string_view name, routine_name routine);
    // Reads `bytes` (a copy is kept) as the file `name` holds them, every
    // fault handed to `faults` instead of ending the run.
    free_form_reader(std::string_view name, std::string_view bytes, read_faults &faults);
    // Reads `bytes` where they are (a file mapped whole, of any size), for
    // a client that judges the items itself (`vardelmotrix check`): they
    // must outlive the reader, and since the padding that the conversion of
    // reals looks past a value at is not there, reading a real from them is
    // a misuse.
    struct items_only {};
    free_form_reader(std::string_view name, std::string_view bytes, read_faults &faults, items_only);
    ~free_form_reader();
    free_form_reader(const free_form_reader &) = delete;
    free_form_reader &operator=(const free_form_reader &) = delete;

    // What the whole file holds, for checks made before its values are read.
    std::size_t size() const;
    bool is_regular_file() const;
    bool contains_any_of(std::string_view chars) const;
    // The line of the last statement's first value (or null value or
    // slash), for a message about a value that reads well but cannot be used.
    long statement_line() const;
    // Where the reader is: its line, and that line's text from there on.
    long line() const;
    std::string_view rest_of_current_line() const;
    // Skips white space and empty lines, before a statement; false at the
    // end of the data.
    bool skip_to_value();

    // One read statement. Start it with statement(), name the receiving
    // variables in order, then end() it. Items are read as they are named.
    class statement {
    public:
        statement &integer(std::int32_t &v);
        statement &real(double &v);
        // A text variable of `length` characters (cut or blank-padded).
        statement &text(char *dest, std::size_t length);
        // `count` reals into dest[0], dest[stride], dest[2*stride], ...
        statement &reals(double *dest, std::size_t count, std::ptrdiff_t stride = 1);
        // Ends the statement: discards the rest of the line of the last value.
        void end();
        // For the first item of a statement that may meet the end of the
        // file instead (the exclusion list): false when the file ended
        // before any value of this statement; the statement is then over.
        bool text_or_end_of_file(char *dest, std::size_t length);

        // For a client that judges the items itself: the item the next
        // variable takes as the statement walks it, counted as a variable
        // but not converted, and nothing reported about it. A value comes
        // whole (an identifier beyond any variable's length, a quoted text
        // never closed, a value behind a repeat count the run refuses); a
        // null value's line is where the reader then is. `ended`: a slash
        // ended the statement (end() still discards its line). `it` points
        // at the reader's own item, good until the next one is read.
        using item_kind = lexis::statement_items::got;
        item_kind item(const lexis::free_form_item *&it);
        bool slash_seen() const;
        // Ends the statement as end() does, and says how many values its
        // last line still held (a repeat count's r each), which the run
        // discards.
        long end_counting_rest();

    private:
        friend class free_form_reader;
        explicit statement(free_form_reader &r) : reader_(r) {}
        free_form_reader &reader_;
    };
    statement next_statement();

    void close();

    struct impl;

private:
    explicit free_form_reader(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

}  // namespace vdx
