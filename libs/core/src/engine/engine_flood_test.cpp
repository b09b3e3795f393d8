// A host engine under Xvfb, on the real connection service, against a scripted viewer that
// sends what no page would: an input frame of 8 MB and a flood of key events. The host keeps
// its pictures flowing and stays ready for the next viewer.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core/input/injector.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_protocol_test/peak_allocations.hpp"

extern char** environ;  // NOLINT: POSIX

namespace orvanel_core::engine::testing {
namespace {

namespace alloc = orvanel_protocol::peak_allocations;

const bool isolated = isolate_network();

// Repaints a corner of the host's screen every 20 ms, so the host sends a picture every tick
// (a still screen gets one a second).
class ChangingScreen {
 public:
  ChangingScreen()
      : thread_([this] {
          xcb_connection_t* c = xcb_connect(nullptr, nullptr);
          auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
          const xcb_gcontext_t gc = xcb_generate_id(c);
          xcb_create_gc(c, gc, screen->root, 0, nullptr);
          for (std::uint32_t shade = 0; !stop_; shade = (shade + 1) % 256) {
            const std::uint32_t pixel = shade * 0x010101;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t box{0, 0, 200, 200};
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &box);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::this_thread::sleep_for(20ms);
          }
          xcb_disconnect(c);
        }) {}
  ~ChangingScreen() {
    stop_ = true;
    thread_.join();
  }
  ChangingScreen(const ChangingScreen&) = delete;
  ChangingScreen& operator=(const ChangingScreen&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The host engine on steady time, against scripted viewers.
class EngineFlood : public EngineNetwork {
 protected:
  void SetUp() override {
    EngineNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host = join();
    host_id = last_id(*host);
    ASSERT_FALSE(host_id.empty());
  }

  std::unique_ptr<WsClient> viewer(int n) { return scripted_peer("flood-" + std::to_string(n)); }
  // The viewer asks, the host accepts; the session id, with the viewer's Accepted read.
  std::string live(WsClient& ws) { return accepted_by_host(ws, *host, host_id); }

  // Arrival times of the host's pictures over the relay during `span`.
  static std::vector<Clock::time_point> pictures(WsClient& ws, std::chrono::milliseconds span) {
    std::vector<Clock::time_point> at;
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      auto f = ws.next(100ms);
      if (!f || f->text || f->data.empty()) continue;
      const auto kind = static_cast<std::uint8_t>(f->data[0]);
      if (kind == media::KIND_H264 || kind == media::KIND_JPEG) at.push_back(Clock::now());
    }
    return at;
  }

  std::unique_ptr<TestEngine> host;
  std::string host_id;
};

TEST_F(EngineFlood, HugeInputFrameIsDroppedWhilePicturesFlow) {
  ChangingScreen changing;
  auto ws = viewer(1);
  ASSERT_TRUE(ws);
  const std::string sid = live(*ws);
  ASSERT_FALSE(sid.empty());
  orvanel_server_test::send(*ws, CM{CM::UseRelay{sid}});
  ASSERT_TRUE(host->wait_status("Using a relayed connection", 20s));
  ASSERT_FALSE(pictures(*ws, 3s).empty()) << "no pictures over the relay";

  // 8,000,000 bytes of an input event whose skipped member is all zeros.
  std::string event = R"({"type":"mouse_move","x":0.5,"y":0.5,"pad":[)";
  while (event.size() < 8'000'000 - 4) event += "0,";
  event += "0]}";
  const std::string frame = relay_frame(media::KIND_INPUT, sid, event);
  const long long base = alloc::start_peak();  // the viewer's own copies are made
  const auto sent = Clock::now();
  ASSERT_TRUE(ws->send_binary(frame));
  const auto at = pictures(*ws, 4s);
  ASSERT_GE(at.size(), 5u);
  Clock::duration worst = at.front() - sent;
  for (std::size_t i = 1; i < at.size(); ++i) worst = std::max(worst, at[i] - at[i - 1]);
  // The frame once stalled the host's pictures for seconds; the pictures come every 100 ms
  // or so, and this allows a loaded machine far more.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count(), 1000);

  // The frame is read and dropped unparsed: at most its bytes in the reader's buffer (which the
  // connection keeps) and one copy on its way to the loop, where a parse once took 472 MiB.
  const long long most = 4 * static_cast<long long>(frame.size()) + (16 << 20);
  EXPECT_LT(alloc::peak_since(base), most);
  EXPECT_LT(alloc::live_bytes() - base, static_cast<long long>(frame.size()) + (16 << 20)) << "memory stays";
}

TEST_F(EngineFlood, KeyFloodLeavesTheHostReadyForTheNextViewer) {
  auto ws = viewer(1);
  ASSERT_TRUE(ws);
  const std::string sid = live(*ws);
  ASSERT_FALSE(sid.empty());
  orvanel_server_test::send(*ws, CM{CM::UseRelay{sid}});
  ASSERT_TRUE(host->wait_status("Using a relayed connection", 20s));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(ws->send_binary(relay_frame(media::KIND_INPUT, sid, R"({"type":"key_down","code":"ShiftLeft","key":"Shift"})")));
    ASSERT_TRUE(ws->send_binary(relay_frame(media::KIND_INPUT, sid, R"({"type":"key_up","code":"ShiftLeft","key":"Shift"})")));
  }
  orvanel_server_test::send(*ws, CM{CM::Disconnect{sid}});
  ASSERT_TRUE(host->wait_for<E::SessionEnded>(nullptr, 20s));

  auto second = viewer(2);
  ASSERT_TRUE(second);
  const auto asked = Clock::now();
  orvanel_server_test::send(*second, CM{CM::Connect{host_id, std::nullopt}});
  auto incoming = host->wait_for<E::Incoming>(nullptr, 30s);
  ASSERT_TRUE(incoming);
  // Twice the 2 s the host is allowed; the flood once held it for over a minute.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count(), 4000);
}

// The host's own clipboard over 1 MiB: clipboard_get gets the short notice, not the text, and
// the session goes on.
TEST_F(EngineFlood, HostClipboardOverTheLimitIsNotSent) {
  const std::string text(2 << 20, 'c');
  char path[] = "/tmp/orvanel-clip-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  char a0[] = "xclip", a1[] = "-quiet", a2[] = "-selection", a3[] = "clipboard", a4[] = "-i";
  char* argv[] = {a0, a1, a2, a3, a4, path, nullptr};
  pid_t owner = -1;
  ASSERT_EQ(posix_spawnp(&owner, "xclip", nullptr, nullptr, argv, environ), 0);
  bool ready = false;
  for (const auto end = Clock::now() + 20s; !ready && Clock::now() < end;) {
    auto clip = orvanel_core::input::InputInjector::read_clipboard();
    ready = clip && clip->size() == text.size();
  }
  ::unlink(path);
  EXPECT_TRUE(ready) << "xclip never offered the text";

  auto ws = viewer(1);
  ASSERT_TRUE(ws);
  const std::string sid = live(*ws);
  ASSERT_FALSE(sid.empty());
  orvanel_server_test::send(*ws, CM{CM::UseRelay{sid}});
  ASSERT_TRUE(host->wait_status("Using a relayed connection", 20s));
  ASSERT_TRUE(ws->send_binary(relay_frame(media::KIND_INPUT, sid, R"({"type":"clipboard_get"})")));
  std::optional<std::string> answer;
  for (const auto end = Clock::now() + 20s; !answer && Clock::now() < end;) {
    auto f = ws->next(200ms);
    if (!f || f->text) continue;
    auto frame = media::unpack_relay(media::as_bytes(f->data));
    if (frame && frame->kind == media::KIND_CLIPBOARD) answer = std::string(media::as_text(frame->payload));
  }
  ::kill(owner, SIGTERM);
  ::waitpid(owner, nullptr, 0);
  ASSERT_TRUE(answer) << "no clipboard answer";
  EXPECT_EQ(*answer, "\xFFtoo large");
  EXPECT_FALSE(pictures(*ws, 2s).empty()) << "the session goes on";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
