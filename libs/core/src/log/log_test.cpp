/*
 * Checks one formatted record from macro to sink, and that a detached sink gets nothing more.
 */
#include "orvanel_core/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace {

TEST(Log, RecordCarriesLevelModuleFileAndLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l|%!|%s|%#|%v");
  orvanel_core::log::set_sink(sink);
  // The macro call sits on the next line, hence + 1.
  const int line = __LINE__ + 1;
  // Braces inside an argument must come out unformatted.
  ORVANEL_WARN("rtc", "dc send: {}", "closed {}");
  orvanel_core::log::set_sink(nullptr);
  ORVANEL_INFO("rtc", "after restore");
  EXPECT_EQ(out.str(), "warning|rtc|log_test.cpp|" + std::to_string(line) + "|dc send: closed {}\n");
}

}  // namespace
