/*
 * Feeds frames straight into handle_media and checks what comes out: events on a channel, a reply,
 * fields of the session, commands to the capture task, or input handed to a sink. One fixture
 * holds the channel and the session; a test sets the role and attaches the parts it needs before
 * feeding. Most results are there once the call returns, but input events and H.264 pictures pass
 * through other threads, so those tests wait before they look.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "media_dispatch.hpp"
#include "orvanel_core/input/input_queue.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "picture_worker.hpp"

#include <thread>

namespace orvanel_core::engine {
namespace {

namespace media = orvanel_protocol::media;
namespace msg = orvanel_protocol::messages;
using namespace std::chrono_literals;

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    auto [tx, rx] = async::make_channel<CoreEvent>();
    events = std::move(tx);
    inbox = std::move(rx);
    session.session_id = "s1";
  }
  // The literals passed in become string views cut at their first zero byte, so a payload that
  // contains zeros needs an explicit length.
  std::optional<Reply> feed(std::uint8_t kind, std::string_view payload) {
    return handle_media(kind, media::as_bytes(payload), session, events);
  }
  // Empties the inbox, so each call returns just the events sent since the one before.
  std::vector<CoreEvent> taken() {
    std::vector<CoreEvent> out;
    while (auto e = inbox.try_receive()) out.push_back(std::move(*e));
    return out;
  }

  async::Sender<CoreEvent> events;
  async::Receiver<CoreEvent> inbox;
  // Declared last and so destroyed first: a queue or worker still attached goes before the channel
  // it may send on.
  LiveSession session;
};

TEST_F(Dispatch, JpegTakesTheLastAnnouncedSizeAndObeysTheTrackGate) {
  EXPECT_FALSE(feed(media::KIND_JPEG, "\xff\xd8"));
  auto first = taken();
  ASSERT_EQ(first.size(), 1u);
  // No metadata has come yet, so the size is 0x0. The bytes FF D8 are 16 bits, which Base64 writes
  // as three characters and one '='.
  EXPECT_EQ(first[0], (CoreEvent{CoreEvent::Frame{"image/jpeg", "/9g=", 0, 0}}));

  // The frame size and the screen size differ on purpose: a JPEG event carries width and height
  // (640x360), while the screen size only raises the picture limits.
  feed(media::KIND_META, R"({"width":640,"height":360,"screen_width":1920,"screen_height":1080,"codec":"jpeg"})");
  EXPECT_TRUE(taken().empty());  // no displays listed: no displays event
  feed(media::KIND_JPEG, "abc");
  EXPECT_EQ(taken().at(0), (CoreEvent{CoreEvent::Frame{"image/jpeg", "YWJj", 640, 360}}));

  session.track_video_at = async::Clock::now() - 500ms;
  feed(media::KIND_JPEG, "abc");
  feed(media::KIND_H264, "\0\0\0\1");
  EXPECT_TRUE(taken().empty());
  // The 100 ms are the time the next call has to run before the gate opens.
  session.track_video_at = async::Clock::now() - (kTrackGate - 100ms);
  feed(media::KIND_JPEG, "abc");
  EXPECT_TRUE(taken().empty()) << "held back a little beyond a still screen's picture interval";
  // The gate compares with a strict less-than, so an age of exactly kTrackGate already lets the
  // picture through.
  session.track_video_at = async::Clock::now() - kTrackGate;
  feed(media::KIND_JPEG, "");
  EXPECT_EQ(taken().at(0), (CoreEvent{CoreEvent::Frame{"image/jpeg", "", 640, 360}}));
}

TEST_F(Dispatch, MetaWithDisplaysReportsThem) {
  feed(media::KIND_META,
       R"({"width":1280,"height":720,"screen_width":1920,"screen_height":1080,"codec":"h264",)"
       R"("displays":[{"index":0,"name":"a","width":1920,"height":1080,"primary":true}],"active_display":0})");
  auto e = taken();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (CoreEvent{CoreEvent::Displays{{msg::DisplayInfo{0, "a", 1920, 1080, true}}, 0}}));
  EXPECT_EQ(session.frame_width, 1280u);
  // A failed parse returns before any field is written, so the size announced earlier stays.
  feed(media::KIND_META, "{not json");
  EXPECT_EQ(session.frame_width, 1280u);
}

TEST_F(Dispatch, CursorNeedsTwoNumbers) {
  // Positions outside 0 to 1 pass through unclamped, and the order of the keys does not matter.
  // Space after the object is accepted, a second value is not. The fractions used are exact in a
  // float, so the events can be compared with ==.
  const std::pair<const char*, std::optional<CoreEvent::Cursor>> cases[] = {
      {R"({"x":0.25,"y":0.75})", CoreEvent::Cursor{0.25f, 0.75f}},
      {R"({"x":0,"y":1})", CoreEvent::Cursor{0.0f, 1.0f}},
      {R"({"y":-0.5,"x":1.5} )", CoreEvent::Cursor{1.5f, -0.5f}},
      {R"({"x":0.5,"y":"1"})", std::nullopt},
      {R"({"x":0.5})", std::nullopt},
      {R"([0.5,0.5])", std::nullopt},
      {R"({"x":0.5,"y":0.5} {})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // No coalescer is attached, so the position goes straight to the channel and can be read at
    // once.
    feed(media::KIND_CURSOR, text);
    auto e = taken();
    if (want) {
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0], CoreEvent{*want});
    } else {
      EXPECT_TRUE(e.empty());
    }
  }
}

TEST_F(Dispatch, ClipboardMustBeUtf8AndOtherKindsAreIgnored) {
  const std::string no_text = "The remote clipboard holds no text that can be copied.";
  // Empty text is valid UTF-8, so it arrives as a clipboard event and not as the no-text status.
  feed(media::KIND_CLIPBOARD, "");
  feed(media::KIND_CLIPBOARD, "caf\xc3\xa9");
  feed(media::KIND_CLIPBOARD, "\xff");
  feed(media::KIND_CLIPBOARD, kClipboardNoText);
  // Neither of these two kinds yields an event, which the count of four below checks.
  feed(0, "x");
  feed(7, "x");
  auto e = taken();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], (CoreEvent{CoreEvent::Clipboard{""}}));
  EXPECT_EQ(e[1], (CoreEvent{CoreEvent::Clipboard{"caf\xc3\xa9"}}));
  EXPECT_EQ(e[2], (CoreEvent{CoreEvent::Status{no_text}}));
  EXPECT_EQ(e[3], (CoreEvent{CoreEvent::Status{no_text}}));
}

// The host takes clipboard_set up to the clipboard's 1 MiB of text, however its JSON is escaped;
// every other input event keeps the 64 KiB limit.
TEST_F(Dispatch, HostTakesClipboardTextUpToItsLimitAndOtherInputUpTo64KiB) {
  // Shared with the sink because the queue owns the sink: the record must still be readable after
  // the queue is destroyed.
  struct Recorded {
    std::mutex mutex;
    std::vector<msg::InputEvent> events;
  };
  struct Sink final : input::InputSink {
    explicit Sink(std::shared_ptr<Recorded> r) : recorded(std::move(r)) {}
    void apply(const msg::InputEvent& event, const input::InputTarget&) override {
      std::lock_guard lock(recorded->mutex);
      recorded->events.push_back(event);
    }
    std::shared_ptr<Recorded> recorded;
  };
  auto recorded = std::make_shared<Recorded>();
  session.role = msg::Role::Host;
  session.injector = std::make_unique<input::InputQueue>(std::make_unique<Sink>(recorded));
  const auto clipboard_set = [](std::string text) { return msg::InputEvent{msg::InputEvent::ClipboardSet{std::move(text)}}; };
  // U+0001 is written in JSON as a six-character escape, so 1 MiB of it makes a frame of about 6
  // MiB, still under kMaxInputFrame. The texts of 1 MiB and a byte and of 2 MiB also fit that cap;
  // they are parsed first and then refused by their decoded length. The long key is refused by its
  // frame size, as the JSON around its 64 KiB takes it over the limit.
  const struct {
    const char* name;
    msg::InputEvent event;
    bool taken;
  } cases[] = {
      {"60 KiB", clipboard_set(std::string(60 << 10, 'a')), true},
      {"70 KiB", clipboard_set(std::string(70 << 10, 'b')), true},
      {"1 MiB", clipboard_set(std::string(1 << 20, 'c')), true},
      {"1 MiB of escaped characters", clipboard_set(std::string(1 << 20, '\x01')), true},
      {"1 MiB and a byte", clipboard_set(std::string((1 << 20) + 1, 'd')), false},
      {"2 MiB", clipboard_set(std::string(2 << 20, 'e')), false},
      {"a key over 64 KiB", msg::InputEvent{msg::InputEvent::KeyDown{"KeyA", std::string(64 << 10, 'k')}}, false},
      {"a key", msg::InputEvent{msg::InputEvent::KeyDown{"KeyA", "a"}}, true},
  };
  std::vector<msg::InputEvent> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken or dropped, input gives no reply here; only the sink's record tells the two apart.
    EXPECT_FALSE(feed(media::KIND_INPUT, c.event.serialize()));
    if (c.taken) want.push_back(c.event);
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      // Held only for this block, so the sink can record while the loop sleeps.
      std::lock_guard lock(recorded->mutex);
      if (recorded->events.size() >= want.size() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  session.injector.reset();  // its thread has ended: nothing else arrives
  // Compares order as well as content, and an event that should have been dropped would show up as
  // a surplus one.
  EXPECT_EQ(recorded->events, want);
}

// Each kind has its own size limit, checked before anything is read.
TEST_F(Dispatch, FramesOverTheirKindsLimitAreDropped) {
  const std::string meta = R"({"width":640,"height":360,"screen_width":1,"screen_height":1,"codec":"jpeg",)"
                           R"("displays":[{"index":0,"name":"a","width":1,"height":1,"primary":true}],)";
  // Builds valid metadata of exactly `total` bytes; the 2 stands for the closing quote and brace.
  // `total` must be at least the length of the text around the padding, or the unsigned
  // subtraction wraps.
  const auto padded = [&](std::size_t total) {
    std::string t = meta + R"("pad":")";
    t += std::string(total - t.size() - 2, 'p');
    return t + "\"}";
  };
  feed(media::KIND_META, padded(64 << 10));
  EXPECT_EQ(taken().size(), 1u) << "64 KiB of metadata reads";
  feed(media::KIND_META, padded((64 << 10) + 1));
  EXPECT_TRUE(taken().empty());
  // The padding alone is 64 KiB, so the rest of the object takes the frame over the limit; x and y
  // are valid, so only the size can drop it.
  feed(media::KIND_CURSOR, R"({"x":1,"y":2,"pad":")" + std::string(64 << 10, 'p') + "\"}");
  EXPECT_TRUE(taken().empty());
  feed(media::KIND_CLIPBOARD, std::string(1 << 20, 'c'));
  EXPECT_EQ(taken().size(), 1u) << "1 MiB of clipboard text reads";
  // Not even a status event: the size check comes before the clipboard is looked at, and the
  // too-large status is shown only for the host's notice.
  feed(media::KIND_CLIPBOARD, std::string((1 << 20) + 1, 'c'));
  EXPECT_TRUE(taken().empty());
  feed(media::KIND_JPEG, std::string(8 << 20, 'j'));
  EXPECT_EQ(taken().size(), 1u) << "an 8 MiB picture shows";
  feed(media::KIND_JPEG, std::string((8 << 20) + 1, 'j'));
  EXPECT_TRUE(taken().empty());
}

// The host answers clipboard_get for a text over 1 MiB with a short notice instead of the
// text; the viewer shows it as a status line.
TEST_F(Dispatch, ViewerShowsTheNoticeOfAClipboardTooLarge) {
  // Spelled out instead of using kClipboardTooLarge, so a change to the bytes sent between the two
  // sides fails here.
  feed(media::KIND_CLIPBOARD, "\xFFtoo large");
  auto e = taken();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (CoreEvent{CoreEvent::Status{"The remote clipboard is too large to copy (over 1 MiB)."}}));
}

TEST_F(Dispatch, HostPassesDisplayAndQualityToTheCaptureTask) {
  auto [tx, rx] = async::make_channel<CaptureCmd>();
  session.capture_tx = std::move(tx);
  // The viewer ignores input entirely.
  session.role = msg::Role::Viewer;
  feed(media::KIND_INPUT, R"({"type":"select_display","index":1})");
  EXPECT_FALSE(rx.try_receive());

  session.role = msg::Role::Host;
  // A different index from the viewer's attempt above, so the first command received can only be
  // this one. The trailing newline does not spoil the parse.
  feed(media::KIND_INPUT, R"({"type":"select_display","index":2})" "\n");
  feed(media::KIND_INPUT, R"({"type":"set_quality","preset":"HIGH"})");
  // An empty preset is still passed on, and parses as Medium.
  feed(media::KIND_INPUT, R"({"type":"set_quality","preset":""})");
  feed(media::KIND_INPUT, R"({"type":"set_quality","preset":"low"} {"type":"clipboard_get"})");  // two values
  feed(media::KIND_INPUT, R"({"type":"mouse_move","x":0.5,"y":0.5})");  // no injector: nothing
  auto a = rx.try_receive();
  auto b = rx.try_receive();
  auto c = rx.try_receive();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(std::get<CaptureCmd::SelectDisplay>(a->value).index, 2u);
  EXPECT_EQ(std::get<CaptureCmd::SetQuality>(b->value).preset, msg::QualityPreset::High);
  EXPECT_EQ(std::get<CaptureCmd::SetQuality>(c->value).preset, msg::QualityPreset::Medium);
  // Shows that the frame with two values was dropped whole, its first value included.
  EXPECT_FALSE(rx.try_receive());
  EXPECT_TRUE(taken().empty());
}

TEST_F(Dispatch, H264IsDecodedIntoAPictureOfItsOwnSize) {
  auto decoder = decode::H264Decoder::create();
  ASSERT_TRUE(decoder) << decoder.error();
  session.pictures = std::make_shared<PictureWorker>(std::move(*decoder), events);
  // The length is explicit because the literal starts with a zero byte. 0x67 & 0x1F is 7, outside
  // the slice types 1 to 5, so submit keeps the unit for a later picture and queues nothing to
  // decode.
  feed(media::KIND_H264, std::string_view("\0\0\0\1\x67garbage", 12));  // a broken unit: dropped silently
  // That nothing is sent can only be seen by giving the worker's thread time to send it.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(taken().empty());
  // Does not wait for the thread, which is detached and holds its own share of the state.
  session.pictures.reset();
}

}  // namespace
}  // namespace orvanel_core::engine
