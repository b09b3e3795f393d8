#pragma once
// The two steps a pipeline's SCTP elements need before it may stop: the peer's packets kept
// from the association, and any send still blocked in it released.

#include <gst/gst.h>

#include <cstddef>

namespace orvanel_core::rtc::detail {

// From here on the peer's packets are dropped before sctpdec, and a packet it was still taking
// in has been taken in (waited for, 1 s at most). sctpenc's stop closes the association under
// a packet still being taken in; sctpdec then finds no pad for a stream that packet opens (a
// channel the peer opened just then) and aborts the process. Returns the packets still under
// way after that second: 0 unless the peer's packets never stopped coming in.
std::size_t stop_incoming_sctp(GstElement* pipeline);

// sctpenc's chain function retries a send for as long as the association's send buffer is
// full and the pad is not flushing; a state change cannot take the pad down under it (it needs
// the stream lock the chain function holds). A FLUSH_START on its source pad marks every sink
// pad flushing, so a blocked send returns and the state change can go through. Returns the
// sink pads whose stream lock was held (a send still under way, the pushes having stopped).
std::size_t unblock_sctp(GstElement* pipeline);

}  // namespace orvanel_core::rtc::detail
