#include "freed_memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel_core::platform {

namespace {
constexpr int kLargeBlock = 256 << 10;
}  // namespace

void map_large_blocks() {
#if defined(__GLIBC__)
  // Setting the threshold turns its raising off.
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace orvanel_core::platform
