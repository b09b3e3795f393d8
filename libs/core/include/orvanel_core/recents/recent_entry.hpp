#pragma once
// One recent connection: the peer's address, how it is shown, its host name, when it was last
// used, whether the user pinned it, and the password last used to reach it.
//
// JSON: {"id":..,"display":..,"hostname":..,"last_at":..,"password":..|null,"favorite":..},
// members always all six, in this order. to_json writes the password as plain text (the form
// of the recents event); the store protects it before it goes into recents.json.

#include <cstdint>
#include <optional>
#include <string>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::recents {

inline constexpr const char* kRemoteComputer = "Remote computer";

struct RecentEntry {
  std::string id;
  std::string display;
  std::string hostname;
  std::uint64_t last_at = 0;
  std::optional<std::string> password;
  bool favorite = false;

  bool operator==(const RecentEntry&) const = default;

  void to_json(orvanel_protocol::json::Writer& w) const;
  // From an object (members in any order, unknown ones skipped, a repeated one rejected) or
  // from an array of the values in member order, the last three optional.
  static orvanel::Result<RecentEntry> from_json(const orvanel_protocol::json::Value& v,
                                                const orvanel_protocol::json::Path& at);
};

}  // namespace orvanel_core::recents
