// Any text either reads as a ClientMessage (what the service reads from each program) that
// writes and reads back unchanged, or is refused with an error text; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanel_protocol/messages/client_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanel_protocol::messages::ClientMessage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = ClientMessage::deserialize(text);
  if (!m) {
    if (m.error().empty()) std::abort();
    return 0;
  }
  auto back = ClientMessage::deserialize(m->serialize());
  if (!back || !(*back == *m)) std::abort();
  return 0;
}
