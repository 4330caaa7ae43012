// Counts this benchmark program's heap allocations: including this header replaces the
// global operator new and delete, so include it in exactly one source file per program.
// Benchmarks read allocationCount() before and after their loop and report the difference.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace qxbench {
inline std::atomic<long long> g_allocations{0};

inline long long allocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}
}  // namespace qxbench

// The replacements pair malloc with free themselves; GCC cannot see that and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

__attribute__((noinline)) void* operator new(std::size_t size)
{
    qxbench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
