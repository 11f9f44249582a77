#pragma once
// Giving freed memory back to the system.

namespace lk {

// The C library's allocator keeps what a thread freed in that thread's arena, where work on
// other threads cannot use it, and keeps the top of each heap mapped: after a large piece of
// work the process would hold its peak. This returns the free pages of every arena to the
// system; it costs a walk of the allocator's free lists, so it belongs after large work, not
// after every small one.
void return_free_memory();

}  // namespace lk
