#pragma once
// What the first peer session of a process would otherwise wait for: GStreamer's start (its
// plugin registry), webrtcbin's plugins and the process's DTLS certificate (a 2048-bit RSA key,
// made once and reused by every later peer session). Blocks for as long as that takes, up to
// seconds: call it off the engine loop, once at start. Harmless to call again.

namespace orvanel_core::rtc {

void warm_up();

}  // namespace orvanel_core::rtc
