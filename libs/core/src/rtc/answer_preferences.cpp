#include "answer_preferences.hpp"

#include <gst/webrtc/webrtc.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel_core::rtc {
namespace {

constexpr std::string_view kTransportWideCc =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Keeps the header extensions the RTP session acts on; every other extmap-N field goes, and so
// do the fields of the offerer's own streams (ssrc-N-...) and its feedback (webrtcbin answers
// with the feedback it gives of itself: a copy would write each line twice).
void keep_supported_extensions(GstStructure* s) {
  std::vector<std::string> drop;
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const std::string name = gst_structure_nth_field_name(s, static_cast<guint>(i));
    if (name.rfind("ssrc-", 0) == 0 || name.rfind("rtcp-fb-", 0) == 0) {
      drop.push_back(name);
      continue;
    }
    if (name.rfind("extmap-", 0) != 0) continue;
    const GValue* v = gst_structure_get_value(s, name.c_str());
    const char* uri = nullptr;
    if (G_VALUE_HOLDS_STRING(v)) {
      uri = g_value_get_string(v);
    } else if (GST_VALUE_HOLDS_ARRAY(v) && gst_value_array_get_size(v) >= 2) {
      // (direction, uri, attributes)
      const GValue* u = gst_value_array_get_value(v, 1);
      if (G_VALUE_HOLDS_STRING(u)) uri = g_value_get_string(u);
    }
    if (!uri || std::string_view(uri) != kTransportWideCc) drop.push_back(name);
  }
  for (const auto& name : drop) gst_structure_remove_field(s, name.c_str());
}

}  // namespace

GstCaps* offered_h264_caps(const GstSDPMedia* media) {
  if (!media || std::string_view(gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "") != "video") {
    return nullptr;
  }
  GstCaps* all = gst_caps_new_empty();
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const char* format = gst_sdp_media_get_format(media, i);
    if (!format) continue;
    char* end = nullptr;
    const long pt = std::strtol(format, &end, 10);
    if (end == format || *end != '\0' || pt < 0 || pt > 127) continue;
    GstCaps* caps = gst_sdp_media_get_caps_from_media(media, static_cast<gint>(pt));
    if (!caps) continue;
    // Feedback, header extensions and the rest of the media's attributes.
    gst_sdp_media_attributes_to_caps(media, caps);
    caps = gst_caps_make_writable(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* encoding = gst_structure_get_string(s, "encoding-name");
    const char* mode = gst_structure_get_string(s, "packetization-mode");
    if (encoding && std::string_view(encoding) == "H264" && mode && std::string_view(mode) == "1") {
      gst_structure_set_name(s, "application/x-rtp");
      keep_supported_extensions(s);
      // Fields the media attributes bring that are no part of a codec preference. a-rtcp-fb
      // holds a feedback line of another format (the offer's last): kept, webrtcbin writes it
      // into the answer under that format's payload type, which the answer does not carry,
      // and a standard offerer refuses the whole answer.
      for (const char* field : {"a-rtcp-fb", "a-mid", "a-ssrc", "a-ssrc-group", "a-msid", "a-rtcp-rsize", "a-rtcp-mux",
                                "a-setup", "a-ice-ufrag", "a-ice-pwd", "a-ice-options", "a-fingerprint", "a-sendonly",
                                "a-extmap-allow-mixed", "a-rtcp", "ssrc"}) {
        gst_structure_remove_field(s, field);
      }
      gst_caps_append(all, caps);
    } else {
      gst_caps_unref(caps);
    }
  }
  if (gst_caps_is_empty(all)) {
    gst_caps_unref(all);
    return nullptr;
  }
  return all;
}

void prefer_offered_formats(GstElement* webrtc, const GstSDPMessage* offer) {
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  const bool own = transceivers && transceivers->len > 0;
  if (transceivers) g_array_unref(transceivers);
  if (own) return;  // the host's own track keeps what it offered
  // webrtcbin makes the transceiver for an offered section only when it answers, without
  // preferences; one added first, receive-only, is taken for the offered video instead.
  for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
    GstCaps* caps = offered_h264_caps(gst_sdp_message_get_media(offer, i));
    if (!caps) continue;
    GstWebRTCRTPTransceiver* added = nullptr;
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &added);
    gst_caps_unref(caps);
    if (added) gst_object_unref(added);
    return;  // one video track a session
  }
}

}  // namespace orvanel_core::rtc
