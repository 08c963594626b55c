#pragma once

// Counts heap allocations made on the current thread while a guard scope is open. This executable
// replaces the global allocation functions for it; allocations elsewhere are not counted.
//
//   { AllocationGuard::Scope scope; audioPath(); }
//   EXPECT_EQ(AllocationGuard::count(), 0u);

#include <cstdint>

namespace AllocationGuard {

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Allocations made inside any scope so far, on any thread.
std::uint64_t count();

} // namespace AllocationGuard
