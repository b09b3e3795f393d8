#pragma once
// Text on the X11 CLIPBOARD selection, over xcb.
//
// Reading opens a connection of its own for each call and asks the selection's owner for
// UTF8_STRING (large texts arrive in INCR chunks). Setting hands the text to a long-lived owner
// thread with a connection of its own, which serves TARGETS, UTF8_STRING, TEXT and STRING until
// another program takes the selection; so a read from any thread of this process, the engine's
// included, is answered by that thread and never deadlocks.

#include <chrono>
#include <optional>
#include <string>

namespace orvanel_core::input {

// The longest a read waits for the selection's owner to deliver the whole text.
inline constexpr std::chrono::milliseconds kClipboardReadLimit{1000};

// The clipboard text (UTF-8, unchanged, possibly empty), or none: no display, no owner, an owner
// that refuses or does not deliver within `limit`, or a text that is not valid UTF-8.
std::optional<std::string> read_clipboard_text(
    std::chrono::milliseconds limit = kClipboardReadLimit);

// Makes this process the owner of CLIPBOARD with `text`. Returns once the X server has given
// the selection to the owner thread (or failed to), without waiting for any other program.
// False when there is no display or the selection could not be taken.
bool set_clipboard_text(std::string text);

}  // namespace orvanel_core::input
