// Counts this benchmark program's heap allocations: including this header replaces the
// global operator new and delete, so include it in exactly one source file per program.
// Benchmarks read allocationCount() before and after their loop and report the difference;
// benchmarks with several threads read threadAllocationCount(), the calling thread's own.
// Heap bytes are followed only between startByteTracking() and stopByteTracking() (it costs a
// size lookup per allocation and release): peakBytes() is then the highest net growth of the
// heap since the start.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace qxbench {
inline std::atomic<long long> g_allocations{0};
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

inline void trackAllocated(void* p)
{
    const long long live =
        g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

inline void trackReleased(void* p)
{
    if (p)
        g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace qxbench

// The replacements pair malloc with free themselves; GCC cannot see that and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

__attribute__((noinline)) void* operator new(std::size_t size)
{
    qxbench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++qxbench::t_allocations;
    if (void* p = std::malloc(size ? size : 1)) {
        if (qxbench::g_trackBytes.load(std::memory_order_relaxed))
            qxbench::trackAllocated(p);
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* p) noexcept
{
    if (qxbench::g_trackBytes.load(std::memory_order_relaxed))
        qxbench::trackReleased(p);
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    ::operator delete(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    ::operator delete(p);
}
