// A picture for the page: the JPEG's bytes as Base64 in one frame event.

#include "picture_event.hpp"

#include <openssl/evp.h>

namespace orvanel_core::engine {

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

}  // namespace

void emit_jpeg(const async::Sender<CoreEvent>& events, std::vector<std::uint8_t> jpeg, std::uint32_t width,
               std::uint32_t height) {
  std::string data = base64(jpeg);
  jpeg = {};
  (void)events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", std::move(data), width, height}});
}

}  // namespace orvanel_core::engine
