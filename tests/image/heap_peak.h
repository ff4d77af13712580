#pragma once
// The heap a call holds at its peak, measured with the address sanitizer's allocator hooks,
// which see every malloc and free of the process (operator new, posix_memalign and the image
// planes' allocator included). GW_HEAP_HOOKS is defined where they are there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define GW_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GW_HEAP_HOOKS 1
#endif
#endif

#if defined(GW_HEAP_HOOKS)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else  // GCC ships the runtime's allocator interface without its header
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif
#endif

#if defined(GW_HEAP_HOOKS)
namespace heap_peak {

// The bytes allocated since counting began, less those freed, and their most. A block freed
// while counting that was allocated before lowers the count: the test holds no such block
// across the call, and the reader's work is all inside it.
inline std::atomic<bool> counting{false};
inline std::atomic<int64_t> live{0}, most{0};

inline void onMalloc(const volatile void*, size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const int64_t now = live.fetch_add(int64_t(size)) + int64_t(size);
    int64_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
}

inline void onFree(const volatile void* p) {
    if (!p || !counting.load(std::memory_order_relaxed)) return;
    live.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
}

// The most heap the call held at once beyond what was held before it.
inline int64_t peakHeapGrowth(const std::function<void()>& call) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed) return -1;
    live = 0, most = 0;
    counting = true;
    call();
    counting = false;
    return most.load();
}

}  // namespace heap_peak
#endif
