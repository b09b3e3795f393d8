// The forwarding of engine events into the framework's queue for the page, without a window:
// what the page would be handed, in which order, and which pictures gave way before being written.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "orvanel_desktop_lib/emit_events.hpp"

namespace orvanel_desktop_lib {
namespace {

using orvanel_core::engine::CoreEvent;

CoreEvent frame(std::uint32_t n) {
  return CoreEvent{CoreEvent::Frame{"image/jpeg", std::string(64 << 10, 'A'), n, 1}};
}

std::vector<nlohmann::json> handed_to_page(webview::detail::Core& core) {
  core.events.listen(kCoreEvent);
  std::vector<nlohmann::json> out;
  for (auto& e : core.events.take(100000, std::size_t{1} << 30)) out.push_back(nlohmann::json::parse(e.json));
  return out;
}

TEST(EmitEvents, ABacklogOfPicturesLeavesOnlyTheNewestAndEveryOtherEventInOrder) {
  auto core = std::make_shared<webview::detail::Core>();
  auto [tx, rx] = orvanel_core::async::make_channel<CoreEvent>();
  // Everything is waiting in the channel before the forwarder runs, as when it fell behind.
  for (std::uint32_t i = 0; i < 100; ++i) {
    tx.send(frame(i));
    if (i % 25 == 24) tx.send(CoreEvent{CoreEvent::Cursor{0.5f, static_cast<float>(i)}});
  }
  tx.send(CoreEvent{CoreEvent::Status{"done"}});
  { auto gone = std::move(tx); }
  forward_events(webview::AppHandle(core), std::move(rx));  // returns once the channel is closed

  const auto got = handed_to_page(*core);
  std::vector<std::string> kinds;
  for (const auto& e : got) {
    kinds.push_back(e["type"].get<std::string>() + (e.contains("width") ? std::to_string(e["width"].get<int>()) : ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"cursor", "cursor", "cursor", "frame99", "cursor", "status"}));
  EXPECT_EQ(got[4]["y"], 99);
  // The older pictures were dropped before being written: none reached the queue to be replaced there.
  EXPECT_EQ(core->events.replaced(), 0u);
}

TEST(EmitEvents, ThePagesStateIsKeptForANewDocumentAndASessionEndDropsTheSession) {
  auto core = std::make_shared<webview::detail::Core>();
  auto [tx, rx] = orvanel_core::async::make_channel<CoreEvent>();
  using orvanel_protocol::messages::Role;
  const std::vector<CoreEvent> sent = {
      CoreEvent{CoreEvent::Registered{"123456789", "123 456 789"}},
      CoreEvent{CoreEvent::Unattended{true, false}},
      CoreEvent{CoreEvent::Recents{{}}},
      CoreEvent{CoreEvent::Presence{{"111111111"}}},
      CoreEvent{CoreEvent::SessionStarted{Role::Viewer, "111 111 111"}},
      CoreEvent{CoreEvent::Displays{{}, 0}},
      CoreEvent{CoreEvent::Status{"Connected"}},
      frame(1),
      CoreEvent{CoreEvent::Incoming{"s", "222 222 222", "box"}},
      CoreEvent{CoreEvent::Error{"once"}},
      CoreEvent{CoreEvent::Clipboard{"copied"}},
      CoreEvent{CoreEvent::Cursor{0.1f, 0.2f}},
  };
  for (const auto& e : sent) tx.send(CoreEvent(e));
  { auto gone = std::move(tx); }
  forward_events(webview::AppHandle(core), std::move(rx));
  EXPECT_EQ(handed_to_page(*core).size(), sent.size());

  const auto types = [&] {
    std::vector<std::string> out;
    for (const auto& e : handed_to_page(*core)) out.push_back(e["type"]);
    return out;
  };
  core->events.reset();  // the page was loaded anew
  EXPECT_EQ(types(), (std::vector<std::string>{"registered", "unattended", "recents", "presence", "session_started",
                                               "displays", "status"}));

  auto [tx2, rx2] = orvanel_core::async::make_channel<CoreEvent>();
  tx2.send(CoreEvent{CoreEvent::SessionEnded{"The other computer disconnected."}});
  tx2.send(CoreEvent{CoreEvent::Status{"Disconnected"}});
  { auto gone = std::move(tx2); }
  forward_events(webview::AppHandle(core), std::move(rx2));
  EXPECT_EQ(types(), (std::vector<std::string>{"session_ended", "status"}));
  core->events.reset();
  EXPECT_EQ(types(), (std::vector<std::string>{"registered", "unattended", "recents", "presence", "status"}));
}

}  // namespace
}  // namespace orvanel_desktop_lib
