// Free-form read statements over bytes held in memory: the items split by
// the free-form lexer, reals converted by the decimal parser, every fault to
// the reader's sink. The file and the sink that ends the run on a fault are
// in free_form_file.cpp.
#include "formats/free_form_reader.h"

#include "formats/free_form_reader_impl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace vdx {

// ---------------------------------------------------------------- reader

namespace {

// A copy of the bytes, followed by what a file held in memory is.
class copied_bytes final : public held_bytes {
public:
    explicit copied_bytes(std::string_view bytes) : size_(bytes.size()), bytes_(bytes) {
        // One NUL is the sentinel, the rest the padding that the decimal parser may look at past a
        // value. size_ was taken from the caller's view, so end() stays before both: 5 bytes give
        // end() at begin() + 5.
        bytes_.append(decimal::tail_padding + 1, '\0');
    }
    const char *begin() const override { return bytes_.data(); }
    const char *end() const override { return bytes_.data() + size_; }
    std::size_t size() const override { return size_; }
    bool is_regular_file() const override { return false; }
    bool contains_any_of(std::string_view chars) const override {
        // The search stops at size_, so that a NUL among chars is not found in the padding.
        return std::string_view(bytes_.data(), size_).find_first_of(chars) != std::string_view::npos;
    }
    void close() override { bytes_ = std::string(); }

private:
    std::size_t size_;
    std::string bytes_;
};

// Bytes the caller holds, read where they are.
class borrowed_bytes final : public held_bytes {
public:
    explicit borrowed_bytes(std::string_view bytes) : bytes_(bytes) {}
    const char *begin() const override { return bytes_.data(); }
    const char *end() const override { return bytes_.data() + bytes_.size(); }
    std::size_t size() const override { return bytes_.size(); }
    bool is_regular_file() const override { return false; }
    bool contains_any_of(std::string_view chars) const override {
        return bytes_.find_first_of(chars) != std::string_view::npos;
    }
    // Only the view is dropped, the caller's memory is untouched; size() is 0 from then on,
    // whereas copied_bytes goes on giving its length.
    void close() override { bytes_ = {}; }

private:
    std::string_view bytes_;
};

}  // namespace

free_form_reader::free_form_reader(std::string_view name, std::string_view bytes, read_faults &faults)
    : impl_(std::make_unique<impl>(std::string(name), std::make_unique<copied_bytes>(bytes), faults)) {}

free_form_reader::free_form_reader(std::string_view name, std::string_view bytes, read_faults &faults, items_only)
    : impl_(std::make_unique<impl>(std::string(name), std::make_unique<borrowed_bytes>(bytes), faults)) {
    // Makes reals() refuse at its start, before fast_decimal can look past the end of the caller's
    // bytes.
    impl_->padded = false;
}

free_form_reader::free_form_reader(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

// Defined here, where impl is a complete type, as the unique_ptr needs to delete it.
free_form_reader::~free_form_reader() = default;

free_form_reader::statement free_form_reader::next_statement() {
    impl &s = *impl_;
    // A collecting sink returns from this fault, so the code below must still cope with a null
    // position.
    if (s.lex.p == nullptr) s.fault(read_fault::kind::misuse, 0, "read from a closed file");
    // A statement left without end() is ended here, so that the new one starts on the next line.
    // This comes before the release, which needs the final position; item texts point into the
    // data and are not to be used after it.
    if (s.in_statement) statement(*this).end();
    if (s.lex.p != nullptr) s.held->release_before(s.lex.p);
    s.in_statement = true;
    s.at_end_of_data = false;
    s.items.start();
    s.item = 0;
    return statement(*this);
}

void free_form_reader::close() {
    impl_->held->close();
    // A null position is the mark of a closed reader that the other methods test for.
    impl_->lex.p = impl_->lex.end = nullptr;
    impl_->in_statement = false;
}

std::size_t free_form_reader::size() const { return impl_->held->size(); }
long free_form_reader::statement_line() const { return impl_->items.first_line(); }
long free_form_reader::line() const { return impl_->lex.line; }

std::string_view free_form_reader::rest_of_current_line() const {
    const lexis::item_lexer &lex = impl_->lex;
    if (lex.p == nullptr) return {};
    const std::string_view rest(lex.p, static_cast<std::size_t>(lex.end - lex.p));
    // On a last line without a line end, find gives npos and substr keeps all of the rest. The CR
    // of a CR LF stays in the text.
    return rest.substr(0, rest.find('\n'));
}

// Call it after end(): with a statement still open, next_statement would end that one from the new
// position and so discard the line just found.
bool free_form_reader::skip_to_value() { return impl_->lex.p != nullptr && impl_->lex.skip_to_value(); }

bool free_form_reader::is_regular_file() const { return impl_->held->is_regular_file(); }
bool free_form_reader::contains_any_of(std::string_view chars) const { return impl_->held->contains_any_of(chars); }

// ------------------------------------------------------------- statement

free_form_reader::statement &free_form_reader::statement::integer(std::int32_t &v) {
    impl &s = *reader_.impl_;
    // Only a value is stored; a null value or a slash leaves v as it was.
    if (s.begin_item() && s.next(false) == impl::got::value) s.store_integer(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::real(double &v) {
    impl &s = *reader_.impl_;
    if (s.begin_item() && s.next(false) == impl::got::value) s.store_real(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::text(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    if (s.begin_item() && s.next(false) == impl::got::value) lexis::store_text(s.tok(), dest, length);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::reals(double *dest, std::size_t count,
                                                                 std::ptrdiff_t stride) {
    impl &s = *reader_.impl_;
    if (!s.in_statement) {
        s.fault(read_fault::kind::misuse, 0, "read item outside a read statement");
        return *this;
    }
    if (!s.padded) {
        s.fault(read_fault::kind::misuse, s.lex.line, "reals read from bytes without padding");
        return *this;
    }
    // The position is kept in a local during the loop, while line and after_value are updated in
    // the lexer itself. s.lex.p is therefore behind until it is written back, before real() and at
    // the end.
    const char *p = s.lex.p;
    const char *const end = s.lex.end;
    for (std::size_t k = 0; k < count; ++k, dest += stride) {
        // The common shape: white space with at most one comma, a plain
        // decimal.
        if (s.items.fresh()) {
            lexis::take_separator(p, end, s.lex.line, s.lex.after_value);
            double v;
            const char *q = p < end ? decimal::fast_decimal(p, end, v) : nullptr;
            if (q != nullptr) {
                // The fast path bypasses the lexer's items, so it does their bookkeeping itself:
                // the variable count, the statement's first line, and after_value for the next
                // separator.
                ++s.item;
                s.items.took_value(s.lex.line);
                *dest = v;
                p = q;
                s.lex.after_value = true;
                continue;
            }
        }
        // Anything else goes through real(): nulls, slashes, repeats, unusual numbers. The
        // separator is already taken and after_value cleared, so no second comma is lost: "1,,2"
        // stores 1, leaves the second variable alone and stores 2. In "3*0.5" the later two also
        // come here, since fresh() is false.
        s.lex.p = p;
        real(*dest);
        p = s.lex.p;
    }
    s.lex.p = p;
    return *this;
}

void free_form_reader::statement::end() {
    impl &s = *reader_.impl_;
    // A second end() must do nothing, or it would discard the following line as well.
    if (!s.in_statement) return;
    s.in_statement = false;
    s.items.end();
}

bool free_form_reader::statement::text_or_end_of_file(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    if (!s.begin_item()) return false;
    // Only the statement's first variable may meet the end of the data quietly.
    switch (s.next(s.item == 1)) {
    case impl::got::end_of_data:
        s.in_statement = false;
        return false;
    case impl::got::value:
        lexis::store_text(s.tok(), dest, length);
        return true;
    default:
        // A null value or a slash also counts as a record found, with dest unchanged.
        return true;
    }
}

free_form_reader::statement::item_kind free_form_reader::statement::item(const lexis::free_form_item *&it) {
    impl &s = *reader_.impl_;
    if (!s.begin_item()) return item_kind::ended;
    // Asks the item walk directly, not the state's next(), so that nothing is converted. At a
    // slash or the end of the data `it` is left as it was.
    const item_kind got = s.items.next();
    if (got == item_kind::value) {
        it = &s.tok();
    } else if (got == item_kind::null) {
        // After a null the walk still holds the previous value, so the null gets an item of its
        // own.
        s.null_item.what = lexis::free_form_item::kind::null;
        s.null_item.line = s.lex.line;
        it = &s.null_item;
    }
    return got;
}

bool free_form_reader::statement::slash_seen() const { return reader_.impl_->items.slash_seen(); }

long free_form_reader::statement::end_counting_rest() {
    impl &s = *reader_.impl_;
    long left = 0;
    // Counting has to come before end(), which discards the line. With one variable read from "2
    // 3*5 7" the rest counts 3 + 1 = 4. Repeats still due from a count already begun are not
    // included, as the lexer is past them.
    if (s.in_statement && s.lex.p != nullptr) {
        lexis::free_form_item got;
        while (s.lex.next_on_line(got)) left += got.repeat;
    }
    end();
    return left;
}

}  // namespace vdx
