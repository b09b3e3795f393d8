#pragma once
// What the answer to an offer takes up of it. webrtcbin answers with the offered codecs and
// their RTCP feedback, but writes a header extension into its answer only when the
// transceiver's codec preferences name it; without the transport-wide congestion control
// extension a sender gets no bandwidth feedback. So before an offer is applied to a session
// without a track of its own (a viewer's), a receive-only transceiver is added that prefers
// the offer's H.264 formats with packetization mode 1, with their feedback and the header
// extensions among them that the RTP session acts on (transport-wide-cc).

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace orvanel_core::rtc {

void prefer_offered_formats(GstElement* webrtc, const GstSDPMessage* offer);

// The caps of the offered H.264 formats with packetization mode 1 of one media section, with
// their feedback and the supported header extensions; null when it offers none.
GstCaps* offered_h264_caps(const GstSDPMedia* media);

}  // namespace orvanel_core::rtc
