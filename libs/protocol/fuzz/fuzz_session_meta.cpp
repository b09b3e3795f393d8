// Any payload either reads as a SessionMeta that writes and reads back unchanged, or is
// refused with an error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanel_protocol/messages/session_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanel_protocol::messages::SessionMeta;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = SessionMeta::deserialize(text);
  if (!m) {
    if (m.error().empty()) std::abort();
    return 0;
  }
  auto back = SessionMeta::deserialize(m->serialize());
  if (!back || !(*back == *m)) std::abort();
  return 0;
}
