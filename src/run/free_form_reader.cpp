#include "run/free_form_reader.h"

#include "run/unbuilt_step.h"

namespace vdx {
struct free_form_reader::impl {};
free_form_reader::free_form_reader(std::string_view, std::string_view routine) { fail_unbuilt(routine); }
free_form_reader::~free_form_reader() = default;
bool free_form_reader::file_exists(std::string_view) { fail_unbuilt("free-form reader"); }
free_form_reader::statement free_form_reader::next_statement() { fail_unbuilt("free-form reader"); }
void free_form_reader::close() { fail_unbuilt("free-form reader"); }
const std::string &free_form_reader::name() const { fail_unbuilt("free-form reader"); }
free_form_reader::statement &free_form_reader::statement::integer(std::int32_t &) { fail_unbuilt("free-form reader"); }
free_form_reader::statement &free_form_reader::statement::real(double &) { fail_unbuilt("free-form reader"); }
free_form_reader::statement &free_form_reader::statement::text(char *, std::size_t) { fail_unbuilt("free-form reader"); }
free_form_reader::statement &free_form_reader::statement::reals(double *, std::size_t, std::ptrdiff_t) { fail_unbuilt("free-form reader"); }
void free_form_reader::statement::end() { fail_unbuilt("free-form reader"); }
bool free_form_reader::statement::text_or_end_of_file(char *, std::size_t) { fail_unbuilt("free-form reader"); }
}  // namespace vdx
