// Shared by the thread guard's sources: thread_guard.cpp, and for the programs
// that link Qt, thread_guard_qt_pool.cpp.
#pragma once

namespace thread_guard {

// Counts work that the code returning to `from` (a return address) hands to
// a Qt thread pool, when that code is the program's own, or is Qt's thread
// start on behalf of the program's. Returns whether it counted.
bool count_hand_off(const void* from);

// Hand-offs to a pool in progress on the calling thread: a thread the pool
// starts meanwhile counts as its hand-off did.
extern thread_local int t_hand_offs;

}  // namespace thread_guard
