// The published reading of a relationship matrix's individuals
// (vardelmotrix_command.h), as `vardelmotrix mmp --grm` reads them.
#include "vardelmotrix_command.h"

#include "genotypes/mmp_files.h"

namespace vdx::command {

// The .fam file is read with statuses coded 1 control, 2 case, and its count of lines naming
// nobody is dropped without a warning. Identifiers are assigned between the two files, because the
// first matches people by FID and IID and the second by identifier.
std::vector<grm_individual> read_grm_individuals(const std::string &prefix, const std::string &fam_file,
                                                 const std::string &group_file, bool iid_only) {
    std::vector<cli::mmp_individual> people = cli::read_grm_ids(prefix + ".grm.id");
    if (!fam_file.empty()) static_cast<void>(cli::apply_fam_file(fam_file, people, false));
    cli::assign_identifiers(people, iid_only ? cli::identifier_form::individual_only : cli::identifier_form::automatic);
    if (!group_file.empty()) cli::apply_group_file(group_file, people);
    std::vector<grm_individual> out;
    out.reserve(people.size());
    for (const cli::mmp_individual &p : people) out.push_back({p.id, p.sex, p.dx, p.group});
    return out;
}

}  // namespace vdx::command
