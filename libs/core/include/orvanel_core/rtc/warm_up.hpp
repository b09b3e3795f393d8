#pragma once
// What the first peer session of a process would otherwise wait for, in two parts that run side
// by side on two workers at engine start:
//   - prepare_certificate(): GStreamer's start (its plugin registry) and the process's DTLS
//     certificate, a 2048-bit RSA key made once and then shared by every peer session. Its
//     time is random: 0.1 s to well over a second on a busy machine.
//   - load_plugins(): the plugins a session's elements come from (webrtcbin and the ICE, DTLS,
//     SRTP, SCTP, RTP and H.264 parts it builds inside), which GStreamer otherwise loads at the
//     first element of each, in the middle of the first session.
// Each blocks for as long as its part takes: call them off the engine loop. Harmless to call
// again, or from several threads at once. A session that starts meanwhile waits only for what
// it needs and is not ready yet (the key generation in progress, a plugin being loaded).

namespace orvanel_core::rtc {

void prepare_certificate();
void load_plugins();

}  // namespace orvanel_core::rtc
