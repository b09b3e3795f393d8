#pragma once
// Replaces the global operator new and delete to keep a count of the bytes allocated through
// them: those live now, and the most that were live at once since the last start_peak().
// Include it in exactly one source file of an executable (it defines the replacements).
//
//   namespace alloc = orvanel_protocol::peak_allocations;
//   const long long base = alloc::start_peak();
//   read(text);
//   const long long peak = alloc::peak_since(base);  // bytes above `base`

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvanel_protocol::peak_allocations {

namespace detail {
inline std::atomic<long long> live{0};
inline std::atomic<long long> peak{0};

inline void note(long long delta) {
  const long long now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
}  // namespace detail

// Bytes live now.
inline long long live_bytes() { return detail::live.load(); }
// Starts a new peak at what is live now, and returns that.
inline long long start_peak() {
  const long long base = detail::live.load();
  detail::peak.store(base);
  return base;
}
// The most bytes live at once since start_peak() returned `base`, above `base`.
inline long long peak_since(long long base) { return detail::peak.load() - base; }

}  // namespace orvanel_protocol::peak_allocations

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  orvanel_protocol::peak_allocations::detail::note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) orvanel_protocol::peak_allocations::detail::note(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The other plain forms go through the two above, so every block that reaches the delete above
// came from the new above: a sanitizer's runtime would otherwise serve them from its own
// allocator, and std::free would meet a block it did not hand out.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
