#pragma once
// Reads the X pointer's position in desktop coordinates, over a connection of its own to the
// display named by DISPLAY.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace orvanel_core::engine::detail {

class PointerReader {
 public:
  // None when no display can be reached.
  static std::unique_ptr<PointerReader> open();
  ~PointerReader();
  PointerReader(const PointerReader&) = delete;
  PointerReader& operator=(const PointerReader&) = delete;

  // Sends the position request without waiting, so that its answer arrives while the caller
  // does other work; the next position() takes it (an answer still untaken is dropped).
  void ask();
  // The answer to the pending ask(), or to a request sent now.
  std::optional<std::pair<std::int32_t, std::int32_t>> position();

 private:
  struct Impl;
  explicit PointerReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel_core::engine::detail
