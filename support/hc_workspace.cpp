#include "hc_workspace.h"

#include "vardelmotrix.h"

namespace vdx::test {

hc_workspace::hc_workspace(std::int32_t n_objects, std::int32_t variables)
    : n(n_objects),
      m(variables),
      len(n_objects * (n_objects - 1) / 2),
      ia(static_cast<std::size_t>(n)),
      ib(static_cast<std::size_t>(n)),
      nn(static_cast<std::size_t>(n)),
      flag(static_cast<std::size_t>(n)),
      crit(static_cast<std::size_t>(n)),
      membr(static_cast<std::size_t>(n)),
      disnn(static_cast<std::size_t>(n)),
      diss(static_cast<std::size_t>(len)) {}

void hc_workspace::run(const double *data, std::int32_t iopt) {
    hc_(&n, &m, &len, &iopt, data, ia.data(), ib.data(), crit.data(), membr.data(), nn.data(), disnn.data(),
        flag.data(), diss.data());
}

}  // namespace vdx::test
