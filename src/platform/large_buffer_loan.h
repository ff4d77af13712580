#pragma once
// Loans of a large block's unwritten pages to allocateLargeBuffer (large_buffer.h).
#include <cstddef>

namespace gw {

// Lends the pages of a large block its owner has not written yet: while the loan lives, the
// requests of 2 MB and more made on the lending thread are served from the block when they fit (the
// pages are faulted in once for both uses and count once in the resident memory). The owner
// writes the block only after the loan has ended and every block served from it has been
// released; one released after the end is only forgotten. Requests from other threads
// never get loaned pages; run the loaned work isolated from other work (tbb isolate) so that
// the lending thread does not pick up others' tasks while it waits. One loan at a time: a
// second one lends nothing.
class LargeBufferLoan {
public:
    LargeBufferLoan(void* block, size_t bytes);
    ~LargeBufferLoan();
    LargeBufferLoan(const LargeBufferLoan&) = delete;
    LargeBufferLoan& operator=(const LargeBufferLoan&) = delete;

    // Bytes from the block's start up to the end of the furthest block served so far: a
    // later loan of the rest of the block starts there, on pages not faulted in yet.
    size_t reachedBytes() const;

private:
    bool active_ = false;
    size_t begin_ = 0;  // the block's address
};

}  // namespace gw
