// Counts this benchmark program's heap allocations: including this header replaces the C
// allocator's entry points (malloc, calloc, realloc, reallocarray, the aligned variants and free)
// for the whole program, so include it in exactly one source file per program. operator new and
// delete, C code, and the libraries the program links all come through these, so every heap
// allocation is counted, not only those made with new.
// Benchmarks read allocationCount() before and after their loop and report the difference;
// benchmarks with several threads read threadAllocationCount(), the calling thread's own.
// Heap bytes are followed only between startByteTracking() and stopByteTracking() (it costs a
// size lookup per allocation and release): peakBytes() is then the highest net growth of the
// heap since the start.
// The replacements hand every request on to the C library's own allocator (glibc's __libc_*
// entry points), so blocks from either side may be freed by the other. Benchmarks are built
// without sanitizers, which bring allocators of their own.
#pragma once

#include <errno.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

extern "C" {
// glibc's allocator under its own names, which replacing malloc leaves reachable.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace qxbench {
inline std::atomic<long long> g_allocations{0};
// Plain, constant-initialised thread-local: reading it allocates nothing, even inside malloc.
inline thread_local long long t_allocations = 0;
inline std::atomic<bool> g_trackBytes{false};
inline std::atomic<long long> g_liveBytes{0};
inline std::atomic<long long> g_peakBytes{0};

inline long long allocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}

inline long long threadAllocationCount()
{
    return t_allocations;
}

inline void startByteTracking()
{
    g_liveBytes.store(0, std::memory_order_relaxed);
    g_peakBytes.store(0, std::memory_order_relaxed);
    g_trackBytes.store(true, std::memory_order_relaxed);
}

inline void stopByteTracking()
{
    g_trackBytes.store(false, std::memory_order_relaxed);
}

inline long long peakBytes()
{
    return g_peakBytes.load(std::memory_order_relaxed);
}

inline void trackBytes(long long change)
{
    const long long live = g_liveBytes.fetch_add(change, std::memory_order_relaxed) + change;
    long long peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

inline long long usableBytes(void* p)
{
    return p ? static_cast<long long>(malloc_usable_size(p)) : 0;
}

// Every successful allocation passes here once.
inline void* counted(void* p)
{
    if (p) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        ++t_allocations;
        if (g_trackBytes.load(std::memory_order_relaxed))
            trackBytes(usableBytes(p));
    }
    return p;
}
}  // namespace qxbench

// The C library declares these noexcept in C++; the definitions must match.
extern "C" {

__attribute__((used)) void* malloc(size_t size) noexcept
{
    return qxbench::counted(__libc_malloc(size));
}

__attribute__((used)) void* calloc(size_t count, size_t size) noexcept
{
    return qxbench::counted(__libc_calloc(count, size));
}

__attribute__((used)) void* realloc(void* p, size_t size) noexcept
{
    // Counted as a new allocation whatever the allocator does with it: a caller that reallocates
    // in its loop allocates in its loop.
    const long long before =
        qxbench::g_trackBytes.load(std::memory_order_relaxed) ? qxbench::usableBytes(p) : 0;
    void* q = __libc_realloc(p, size);
    if (!q)
        return nullptr;  // p is unchanged (or was freed by realloc(p, 0))
    qxbench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++qxbench::t_allocations;
    if (qxbench::g_trackBytes.load(std::memory_order_relaxed))
        qxbench::trackBytes(qxbench::usableBytes(q) - before);
    return q;
}

__attribute__((used)) void* reallocarray(void* p, size_t count, size_t size) noexcept
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

__attribute__((used)) void* memalign(size_t alignment, size_t size) noexcept
{
    return qxbench::counted(__libc_memalign(alignment, size));
}

__attribute__((used)) void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    return qxbench::counted(__libc_memalign(alignment, size));
}

__attribute__((used)) int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = qxbench::counted(__libc_memalign(alignment, size));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

__attribute__((used)) void* valloc(size_t size) noexcept
{
    return qxbench::counted(__libc_valloc(size));
}

__attribute__((used)) void* pvalloc(size_t size) noexcept
{
    return qxbench::counted(__libc_pvalloc(size));
}

__attribute__((used)) void free(void* p) noexcept
{
    if (p && qxbench::g_trackBytes.load(std::memory_order_relaxed))
        qxbench::trackBytes(-qxbench::usableBytes(p));
    __libc_free(p);
}

}  // extern "C"
