// Any text either reads as a ServerMessage that writes and reads back unchanged, or is refused
// with an error text; nothing crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanel_protocol/messages/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanel_protocol::messages::ServerMessage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = ServerMessage::deserialize(text);
  if (!m) {
    if (m.error().empty()) std::abort();
    return 0;
  }
  auto back = ServerMessage::deserialize(m->serialize());
  if (!back || !(*back == *m)) std::abort();
  return 0;
}
