/*
 * Replaces the global new and delete operators to count allocations made while a Scope is alive on
 * the calling thread. The new forms lead to allocate, which adds to one process-wide counter;
 * deletes and direct malloc calls are not counted. The counter is never reset, so callers compare
 * two readings.
 */
#include "AllocationGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// A depth, not a flag, so that ending a nested Scope leaves the outer one counting.
thread_local int t_depth = 0;
std::atomic<std::uint64_t> g_count { 0 };

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (t_depth > 0)
        g_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would take for exhausted memory.
    if (size == 0)
        size = 1;
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 128. Memory
    // from either call can go to free.
    void* memory = alignment > alignof(std::max_align_t)
        ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
        : std::malloc(size);
    return memory;
}

} // namespace

namespace AllocationGuard {

Scope::Scope() { ++t_depth; }
Scope::~Scope() { --t_depth; }

std::uint64_t count() { return g_count.load(); }

} // namespace AllocationGuard

void* operator new(std::size_t size)
{
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* memory = allocate(size, static_cast<std::size_t>(alignment)))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
