#pragma once
// Tells a capture loop whether the screen may have changed since it last asked, from the X
// server's damage reports on the root window (drawing in any window counts), over a connection
// of its own to the display named by DISPLAY. Asking costs no round trip: the reports are read
// as they arrived.
//
//   auto changes = ScreenChanges::open();   // none: the server reports no damage
//   if (!changes || changes->take()) ...capture...
//
// Damage says something was drawn, not that the picture differs (the same pixels drawn again,
// another display): same_picture tells the rest.

#include <memory>

#include "orvanel_core/capture/i420_picture.hpp"

namespace orvanel_core::capture {

class ScreenChanges {
 public:
  // None when no display can be reached or its server has no DAMAGE extension.
  static std::unique_ptr<ScreenChanges> open();
  ~ScreenChanges();
  ScreenChanges(const ScreenChanges&) = delete;
  ScreenChanges& operator=(const ScreenChanges&) = delete;

  // True when something was drawn since the last call that returned true (and on the first
  // call, and whenever the connection has failed); the reports taken are cleared, so what is
  // drawn from now on is reported by a later call. Capture after it, not before.
  bool take();

 private:
  struct Impl;
  explicit ScreenChanges(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The two pictures have the same size and the same pixels.
bool same_picture(const I420Picture& a, const I420Picture& b);

}  // namespace orvanel_core::capture
