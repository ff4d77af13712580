/*
 * Asks oneTBB for its default concurrency and reports at least one.
 */
#include "platform/parallel.h"

#include <tbb/info.h>

namespace gw {

size_t parallelWidth() {
    int n = tbb::info::default_concurrency();
    return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace gw
