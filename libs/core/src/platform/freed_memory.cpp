#include "freed_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel_core::platform {

void return_freed_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace orvanel_core::platform
