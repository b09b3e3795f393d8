#pragma once
// What a received media or control frame of the live session does on this side.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "live_session.hpp"
#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

using Reply = std::pair<std::uint8_t, std::vector<std::uint8_t>>;
// The reply kind of clipboard_get on the host: the clipboard is read off the loop and its text
// sent when ready (handle_clipboard_text).
inline constexpr std::uint8_t kReadClipboard = 0;
// The most clipboard text a frame may carry, both ways.
inline constexpr std::size_t kMaxClipboard = 1 << 20;
// The host's answer to clipboard_get when its text is over kMaxClipboard. It starts with a
// byte that is never UTF-8, so a viewer that does not know it drops it as it drops any such
// frame.
inline constexpr std::string_view kClipboardTooLarge = "\xFFtoo large";
// The host's answer to clipboard_get when its clipboard holds no text it can read as UTF-8 (no
// owner, no text target, bytes that are not UTF-8); never UTF-8 either.
inline constexpr std::string_view kClipboardNoText = "\xFFno text";
// Carries out one frame received from the peer; the only reply is kReadClipboard, for the
// host's answer to clipboard_get.
std::optional<Reply> handle_media(std::uint8_t kind, std::span<const std::uint8_t> payload, LiveSession& session,
                                  const async::Sender<CoreEvent>& events);

}  // namespace orvanel_core::engine
