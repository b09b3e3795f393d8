#pragma once
// The engine's settings, passed by value to start_engine and owned by the engine from then on.
// The shell starts from default_config() and sets server_url, ice and data_dir; the engine fills
// unattended and install_id from the data directory itself. Its deadlines (and its connection's
// to the service) take their time from `clock`: steady time, or a test's clock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "orvanel_core/async/time_source.hpp"
#include "orvanel_core/rtc/ice_config.hpp"
#include "orvanel_core/unattended/unattended_store.hpp"

namespace orvanel_core::engine {

struct EngineConfig {
  std::string server_url = "ws://127.0.0.1:8080/ws";
  rtc::IceConfig ice = rtc::IceConfig::default_config();
  unattended::UnattendedStore unattended;
  std::string install_id;
  std::optional<std::filesystem::path> data_dir;  // none: nothing is read or stored
  std::uint32_t max_width = 1280;                 // capture width limit of a hosted session
  std::shared_ptr<const async::TimeSource> clock = async::steady_time();

  static EngineConfig default_config() { return EngineConfig{}; }
};

}  // namespace orvanel_core::engine
