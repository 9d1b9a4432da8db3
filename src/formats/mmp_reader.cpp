#include "formats/mmp_reader.h"

#include "formats/free_form_reader.h"
#include "formats/mmp_file_check.h"
#include "formats/parallel_mmp_read.h"

#include <cstring>

namespace vdx::input {
namespace {

// The n records after the header.
void read_records_in_order(free_form_reader &in, individual *ind, double *mmp, std::size_t n, std::size_t l_id) {
    // Value j of record i goes straight to element (i, j), n elements apart:
    // parsing hides the scattered stores, and storing buffered blocks of rows
    // by columns instead was no faster for 2000 or 5000 individuals.
    for (std::size_t i = 0; i < n; ++i) {
        individual &p = ind[i];
        in.next_statement()
            .text(p.id, l_id)
            .integer(p.sex)
            .integer(p.dx)
            .integer(p.group)
            .reals(mmp + i, n, static_cast<std::ptrdiff_t>(n))
            .end();
    }
    in.close();
}

}  // namespace

mmp_reader::mmp_reader(std::string_view file, routine_name routine)
    : file_(file), routine_(routine), plain_(plain_mmp_file::scan(std::string(trim_trailing_blanks(file)))) {
    if (!plain_) serial_ = std::make_unique<free_form_reader>(file_, routine_);
}

mmp_reader::~mmp_reader() = default;

void mmp_reader::read_individual_count(std::int32_t &n_ind) {
    if (plain_) n_ind = plain_->n_ind();
    else serial_->next_statement().integer(n_ind).end();
}

void mmp_reader::read_snp_count(std::int32_t &n_snp) {
    if (plain_) n_snp = plain_->n_snp();
    else serial_->next_statement().integer(n_snp).end();
}

void mmp_reader::check_can_hold(std::size_t n) const {
    if (plain_) {
        check_mmp_file_can_hold(file_, n, true, plain_->size(), [] { return false; });
    } else {
        free_form_reader &in = *serial_;
        check_mmp_file_can_hold(file_, n, in.is_regular_file(), in.size(), [&in] { return in.contains_any_of("*/,;"); });
    }
}

void mmp_reader::read_records(individual *ind, double *mmp, std::size_t n, std::size_t l_id) {
    if (!plain_) {
        read_records_in_order(*serial_, ind, mmp, n, l_id);
        return;
    }
    const bool read = plain_->read_records(ind, mmp, n, l_id);
    plain_.reset();
    if (read) return;
    // What the threads stored is gone: the sequential reader reads the
    // whole file again and reports a fault in its own terms.
    std::memset(ind, 0, n * sizeof(individual));
    std::memset(mmp, 0, n * n * sizeof(double));
    for (std::size_t i = 0; i < n; ++i) std::memset(ind[i].id, ' ', id_length);
    free_form_reader in(file_, routine_);
    std::int32_t header_value = 0;
    in.next_statement().integer(header_value).end();
    in.next_statement().integer(header_value).end();
    read_records_in_order(in, ind, mmp, n, l_id);
}

}  // namespace vdx::input
