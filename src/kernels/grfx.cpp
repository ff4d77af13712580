/*
 * Hands out an empty heap object as an opaque handle, which release_scoped_timer deletes.
 */
#include "kernels/grfx.h"

namespace {
struct ScopedTimer {};
}  // namespace

void* get_scoped_timer() { return new ScopedTimer; }

void release_scoped_timer(void* timer) { delete static_cast<ScopedTimer*>(timer); }
