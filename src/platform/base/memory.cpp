/*
 * Has glibc release free heap pages, asking for no extra padding at the top.
 */
#include "platform/base/memory.h"

#include <malloc.h>

namespace lk {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace lk
