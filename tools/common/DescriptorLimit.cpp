/*
 * Raises the process's soft limit on open descriptors to its hard limit, which needs no privilege.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace quenlo::common {

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace quenlo::common
