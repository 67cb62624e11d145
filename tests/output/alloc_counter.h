// Counts heap allocations made by threads that armed the counter. Link alloc_counter.cpp into
// a test executable (it replaces the global operator new) and call arm_allocation_counter() at
// the top of a real-time callback: every later allocation on that thread is counted.
#pragma once
#include <cstdint>

namespace vemra::test {

void arm_allocation_counter();     // for the calling thread, until disarmed
void disarm_allocation_counter();  // for the calling thread
uint64_t counted_allocations();    // all armed threads together
void reset_counted_allocations();

}  // namespace vemra::test
