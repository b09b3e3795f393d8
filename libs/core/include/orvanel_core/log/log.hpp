#pragma once
// Logging facade of the media transport and the session engine. Every record carries a level,
// the module that wrote it and its source file and line. The program installs no output: the
// logger writes to a null sink unless a test installs one with set_sink().
//
// Never pass outside text as the format string: ORVANEL_WARN("rtc", "dc send: {}", err).
// Never log a password, a TURN credential or a relay payload.

#include <spdlog/spdlog.h>

#include <memory>

namespace orvanel_core::log {

// The one logger of the core ("orvanel"); created on first use with a null sink.
spdlog::logger& logger();

// Replaces the logger's sinks with this one (tests); nullptr restores the null sink.
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace orvanel_core::log

// The module is written into the record's function-name slot, so a pattern with %! shows it.
#define ORVANEL_LOG(level, module, ...) \
  ::orvanel_core::log::logger().log(::spdlog::source_loc{__FILE__, __LINE__, module}, level, __VA_ARGS__)
#define ORVANEL_INFO(module, ...) ORVANEL_LOG(::spdlog::level::info, module, __VA_ARGS__)
#define ORVANEL_WARN(module, ...) ORVANEL_LOG(::spdlog::level::warn, module, __VA_ARGS__)
#define ORVANEL_ERROR(module, ...) ORVANEL_LOG(::spdlog::level::err, module, __VA_ARGS__)
