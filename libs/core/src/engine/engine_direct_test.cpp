// A session whose peers meet directly: host and viewer engines in a private network namespace
// whose veth pair gives ICE an address, with the real connection service on its loopback. The
// engines' deadlines run on clocks of the test's own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;

const bool isolated = isolate_network(true);

// Whether some window owns the CLIPBOARD selection within the time given. `xclip -i` returns
// before the process it leaves behind has taken the selection, so a read right after it can
// find no owner at all.
bool clipboard_owned_within(std::chrono::milliseconds limit) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  const xcb_atom_t clipboard = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  bool owned = false;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!owned && std::chrono::steady_clock::now() < until) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    if (!owned) std::this_thread::sleep_for(20ms);
  }
  xcb_disconnect(c);
  return owned;
}

// Takes the CLIPBOARD selection with a window of its own and never answers a request for it:
// a read of the clipboard then waits for its whole limit.
class SilentClipboardOwner {
 public:
  SilentClipboardOwner() : c_(xcb_connect(nullptr, nullptr)) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(c_, window, atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE}, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip: it is done
  }
  ~SilentClipboardOwner() { xcb_disconnect(c_); }
  SilentClipboardOwner(const SilentClipboardOwner&) = delete;
  SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;

 private:
  xcb_connection_t* c_;
};

TEST(EngineDirect, ConnectedSessionShowsTheTrackAndNeverFallsBackToTheRelay) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto host_clock = std::make_shared<async::TestClock>();
  auto viewer_clock = std::make_shared<async::TestClock>();
  TestEngine host(test_config(server->url(), host_clock));
  TestEngine viewer(test_config(server->url(), viewer_clock));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>());
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());

  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  auto frame = viewer.wait_for<E::Frame>([](const E::Frame& f) { return f.width == 1280 && f.height == 720; }, 15s);
  ASSERT_TRUE(frame);

  // The viewer asks for the host's clipboard while its owner does not answer: the host's loop
  // goes on serving meanwhile. Then an owner that answers: its text reaches the viewer.
  {
    SilentClipboardOwner silent;
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardGet{}}});
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) EXPECT_LT(command_round_trip(host).count(), 500);
    // That read gives up on the silent owner; until it has, a new request shares its answer.
    EXPECT_TRUE(viewer.wait_status("The remote clipboard holds no text that can be copied.", 15s));
  }
  const std::string file = "/tmp/orvanel-engine-clip-" + std::to_string(::getpid());
  std::ofstream(file) << "from the host";
  ASSERT_EQ(std::system(("xclip -i -selection clipboard -loops 2 < " + file + " 2>/dev/null").c_str()), 0);
  std::remove(file.c_str());
  ASSERT_TRUE(clipboard_owned_within(10s)) << "xclip never took the clipboard";
  viewer.skip_to_end();
  viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardGet{}}});
  auto clip = viewer.wait_for<E::Clipboard>(nullptr, 10s);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->text, "from the host");
  // Past the 8 s of the relay fallback the session is still direct. Those 8 s pass here once
  // the direct path is up, however long that took (a slow build on a loaded machine takes
  // seconds). Each loop serves what came due before it answers a command sent after it. The
  // clocks move a second at a time, with pictures coming between: in one jump, a keep-alive
  // that came through the service after it, ahead of the next packet of the direct path, made
  // the direct path look silent for 9 s while the peer answered through the service.
  for (auto* engine : {&viewer, &host}) {
    engine->rewind();
    ASSERT_TRUE(engine->wait_status("Connected", 15s));
  }
  for (int second = 0; second < 9; ++second) {
    host_clock->advance(1s);
    viewer_clock->advance(1s);
    command_round_trip(host);
    command_round_trip(viewer);
    viewer.skip_to_end();
    ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 5s)) << "no picture after " << second + 1 << " s";
  }
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Using a relayed connection");
  }
  viewer.skip_to_end();
  EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 5s));  // pictures keep coming

  host.send(EngineCommand::Disconnect{});
  auto ended = viewer.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer disconnected.");
}

// Nothing moves on the host's screen for 22 s, real time and the engines' clocks alike: the host
// sends one picture a second, and the viewer shows each of them once (the track's copy; the
// data channel's is held back by the track gate between them), with no gap beyond the keep-alive
// rate. The session stays up and direct past the relay fallback, and the first change after the
// still spell is shown at once, so the stream was whole all along.
TEST(EngineDirect, AStillScreenKeepsTheSessionDirectAndShowsEachKeepAlivePictureOnce) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto host_clock = std::make_shared<async::TestClock>();
  auto viewer_clock = std::make_shared<async::TestClock>();
  TestEngine host(test_config(server->url(), host_clock));
  TestEngine viewer(test_config(server->url(), viewer_clock));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  ASSERT_TRUE(viewer.wait_for<E::Frame>([](const E::Frame& f) { return f.width == 1280; }, 15s));

  viewer.skip_to_end();
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  std::chrono::milliseconds longest{0};
  int shown = 0;
  std::string still;
  while (std::chrono::steady_clock::now() - start < 22s) {
    auto frame = viewer.wait_for<E::Frame>(nullptr, 1s);
    host_clock->advance(1s);
    viewer_clock->advance(1s);
    if (!frame) continue;
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last = now;
    ++shown;
    still = frame->data_b64;
  }
  const auto quiet_end = std::chrono::steady_clock::now() - last;  // since the last picture
  longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(quiet_end));
  const auto spell = std::chrono::duration_cast<std::chrono::seconds>(last - start).count();
  EXPECT_LE(longest, 2500ms) << "the viewer saw a gap in a still screen's pictures";
  EXPECT_GE(shown, 10);
  EXPECT_LE(shown, spell + 2) << "a picture shown twice, or more than one a second";
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Using a relayed connection");
    for (const auto& e : engine->seen()) EXPECT_FALSE(std::holds_alternative<E::SessionEnded>(e.value));
  }

  // A change: the next picture shows it.
  viewer.skip_to_end();
  {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t white = screen->white_pixel;
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &white);
    const xcb_rectangle_t box{100, 100, 400, 300};
    xcb_poly_fill_rectangle(c, screen->root, gc, 1, &box);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }
  auto changed = viewer.wait_for<E::Frame>([&](const E::Frame& f) { return f.data_b64 != still; }, 5s);
  EXPECT_TRUE(changed) << "the change after a still spell was not shown";
}

// The service goes away and its port then takes connections that never get an answer, so every
// reconnect attempt runs to its 10 s limit: meanwhile the direct session goes on as before. The
// host's time stands still while an attempt hangs, so its loop answers only if the attempt
// leaves it free.
TEST(EngineDirect, ALiveSessionKeepsGoingWhileTheServiceIsUnreachable) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();
  TestEngine host(test_config(server->url(), clock));
  TestEngine viewer(test_config(server->url()));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 15s));

  const std::uint16_t port = server->port();
  server->stop();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), port});  // never accepts
  // The first attempt 1 s after the loss; each one ends at its limit and the next follows 5 s on.
  auto attempt = start + 1s;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(move_to(*clock, attempt)) << "no reconnect was due";
    ASSERT_TRUE(host.wait_status("Reconnecting\u2026"));
    command_round_trip(host);
    viewer.skip_to_end();
    EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 10s)) << "pictures stopped";
    // The host's time goes on in keep-alive periods, as it does where its peer is heard all along:
    // after each, a picture sent since reaches the viewer, whose answers (and keep-alives) reach
    // the host before its time moves again.
    ASSERT_TRUE(clock->wait_armed(attempt + 10s, 30s)) << "the attempt has no 10 s limit";
    while (clock->now() < attempt + 10s) {
      clock->advance(std::min<async::Clock::duration>(2s, attempt + 10s - clock->now()));
      command_round_trip(host);
      viewer.skip_to_end();
      ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 10s)) << "pictures stopped";
    }
    attempt += 15s;
  }
  for (const auto& text : host.statuses()) EXPECT_NE(text, "Using a relayed connection");
}

}  // namespace
}  // namespace orvanel_core::engine::testing
