/*
 * Exercises clipboard reads and writes against a live X server, with xclip as the other program
 * and FakeOwner as an owner that misbehaves on demand. FakeOwner answers from its own connection
 * and thread, because the test thread is blocked inside the read at that moment. CLIPBOARD is one
 * selection for the whole server, so a test takes it or hands it over before reading. The tests
 * expect DISPLAY to be set and xclip to be installed.
 */
#include "orvanel_core/input/clipboard.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "clipboard_xcb.hpp"
#include "orvanel_core/input/injector.hpp"

namespace {

using namespace std::chrono_literals;
using orvanel_core::input::read_clipboard_text;
using orvanel_core::input::set_clipboard_text;
namespace detail = orvanel_core::input::detail;

// Returns standard output only, and an empty string when the command cannot be started, so callers
// cannot tell that from a command that printed nothing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Errors are discarded, so a target the owner does not offer reads as an empty string.
std::string xclip_out(const std::string& target = "UTF8_STRING") {
  return run("xclip -o -selection clipboard -t " + target + " 2>/dev/null");
}

// Gives CLIPBOARD to xclip with `text` (xclip serves it from the background for a few requests)
// and waits until a read returns it.
std::optional<std::string> xclip_in_then_read(const std::string& text) {
  // Passing the text through a file avoids shell quoting, and the process id keeps parallel test
  // runs apart.
  const std::string file = "/tmp/orvanel-clip-" + std::to_string(getpid());
  std::ofstream(file, std::ios::binary) << text;
  const int rc = std::system(("xclip -i -selection clipboard -loops 3 < " + file + " 2>/dev/null").c_str());
  std::remove(file.c_str());
  if (rc != 0) return std::nullopt;
  // The selection changes hands in the background, so the read is repeated up to 100 times with 20
  // ms pauses. The final read returns whatever is there, which makes a failed comparison show the
  // real content.
  for (int i = 0; i < 100; ++i) {
    auto got = read_clipboard_text();
    if (got == text) return got;
    std::this_thread::sleep_for(20ms);
  }
  return read_clipboard_text();
}

// A selection owner of the test's own that answers requests as its mode says.
class FakeOwner {
 public:
  // Silent ignores requests, Refuse answers with property None, Reply delivers the bytes at once,
  // and IncrThenStall announces chunks but sends none.
  enum class Mode { Silent, Refuse, Reply, IncrThenStall };

  // The thread starts last because run() uses the connection, atoms and mode without a lock.
  FakeOwner(Mode mode, std::string type, std::string bytes)
      : mode_(mode), type_(std::move(type)), bytes_(std::move(bytes)) {
    display_ = detail::connect_display();
    if (!display_.conn) throw std::runtime_error("FakeOwner: no display");
    c_ = display_.conn.get();
    atoms_ = detail::intern_clipboard_atoms(c_);
    window_ = detail::create_hidden_window(c_, display_.root);
    xcb_set_selection_owner(c_, window_, atoms_.clipboard, XCB_CURRENT_TIME);
    // Polling for events does not flush, so without this the ownership request could stay in the
    // output buffer.
    xcb_flush(c_);
    thread_ = std::thread([this] { run(); });
  }
  // The thread wakes from its poll at least every 20 ms and then sees the flag. It must be joined
  // before the connection it uses is closed.
  ~FakeOwner() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      detail::XcbPtr<xcb_generic_event_t> ev(xcb_poll_for_event(c_));
      if (!ev) {
        pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&pfd, 1, 20);
        continue;
      }
      if ((ev->response_type & 0x7f) != XCB_SELECTION_REQUEST || mode_ == Mode::Silent) continue;
      const auto* req = reinterpret_cast<const xcb_selection_request_event_t*>(ev.get());
      xcb_selection_notify_event_t note{};
      note.response_type = XCB_SELECTION_NOTIFY;
      note.time = req->time;
      note.requestor = req->requestor;
      note.selection = req->selection;
      note.target = req->target;
      note.property = XCB_ATOM_NONE;
      if (mode_ == Mode::Reply) {
        const xcb_atom_t type = detail::intern_atom(c_, type_);
        // The property is written before the notify is sent, since the reader fetches it as soon
        // as the notify arrives.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req->requestor, req->property, type, 8,
                            static_cast<std::uint32_t>(bytes_.size()), bytes_.data());
        note.property = req->property;
      } else if (mode_ == Mode::IncrThenStall) {
        // An INCR property holds a size estimate, here 1 MiB. No chunk follows, so the reader
        // waits until its deadline.
        const std::uint32_t size = 1 << 20;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req->requestor, req->property, atoms_.incr, 32, 1, &size);
        note.property = req->property;
      }
      xcb_send_event(c_, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&note));
      xcb_flush(c_);
    }
  }

  Mode mode_;
  std::string type_;
  std::string bytes_;
  detail::XcbDisplay display_;
  // Borrowed from display_, which owns the connection.
  xcb_connection_t* c_ = nullptr;
  detail::ClipboardAtoms atoms_;
  xcb_window_t window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Clipboard, WithoutDisplayNothingIsReadOrSet) {
  // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(read_clipboard_text(), std::nullopt);
  EXPECT_FALSE(set_clipboard_text("lost"));
  setenv("DISPLAY", display.c_str(), 1);
}

TEST(Clipboard, SetTextIsServedToOtherClients) {
  // Latin-1 has the two accented letters but not the euro sign, so the STRING target shows both
  // conversion and replacement.
  const std::string text = "h\xc3\xa9llo \xe2\x82\xac w\xc3\xb6rld\nline two";
  ASSERT_TRUE(set_clipboard_text(text));
  EXPECT_EQ(xclip_out(), text);
  EXPECT_EQ(xclip_out("TEXT"), text);
  EXPECT_EQ(xclip_out("STRING"), "h\xe9llo ? w\xf6rld\nline two");  // Latin-1, '?' for the euro
  EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nUTF8_STRING\nTEXT\nSTRING\n");
  EXPECT_EQ(xclip_out("image/png"), "");
}

TEST(Clipboard, OwnTextReadsBackOnTheSameThread) {
  // The owner thread answers while this thread waits in the read.
  for (const std::string text : {"first", "", "second \xf0\x9f\x98\x80"}) {
    ASSERT_TRUE(set_clipboard_text(text));
    EXPECT_EQ(read_clipboard_text(), text);
    EXPECT_EQ(orvanel_core::input::InputInjector::read_clipboard(), text);
  }
}

TEST(Clipboard, AnotherProgramTakesTheSelectionAndGivesItBack) {
  ASSERT_TRUE(set_clipboard_text("ours"));
  EXPECT_EQ(xclip_in_then_read("theirs"), "theirs");
  EXPECT_EQ(xclip_out(), "theirs");
  ASSERT_TRUE(set_clipboard_text("ours again"));
  EXPECT_EQ(read_clipboard_text(), "ours again");
  EXPECT_EQ(xclip_out(), "ours again");
}

TEST(Clipboard, LargeTextsTravelInChunks) {
  std::string big;
  // Numbered lines make a lost, repeated or swapped chunk visible, and the two-byte letters may
  // fall across a chunk border. The text grows to at least 3,145,728 bytes.
  for (int i = 0; big.size() < (3U << 20); ++i) big += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9\n";
  ASSERT_TRUE(set_clipboard_text(big));
  // Compared as a boolean so that a failure prints two sizes instead of megabytes of text.
  EXPECT_TRUE(xclip_out() == big) << "xclip read " << xclip_out().size() << " of " << big.size() << " bytes";
  const auto own = read_clipboard_text();
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(*own == big) << own->size() << " of " << big.size() << " bytes";

  // At 2,097,155 bytes and with its own ending, this text cannot be mistaken for the one set
  // above.
  const std::string theirs = big.substr(0, 2U << 20) + "end";
  const auto got = xclip_in_then_read(theirs);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == theirs) << got->size() << " of " << theirs.size() << " bytes";
}

TEST(Clipboard, OwnersThatDoNotDeliverGiveNothing) {
  using Mode = FakeOwner::Mode;
  struct Case {
    const char* what;
    Mode mode;
    std::string type, bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"never answers", Mode::Silent, "", "", std::nullopt},
      {"refuses", Mode::Refuse, "", "", std::nullopt},
      {"starts INCR and stalls", Mode::IncrThenStall, "", "", std::nullopt},
      {"sends malformed UTF-8", Mode::Reply, "UTF8_STRING", "ok \xff\xfe", std::nullopt},
      {"sends another type", Mode::Reply, "image/png", "\x89PNG", std::nullopt},
      {"sends Latin-1", Mode::Reply, "STRING", "caf\xe9", "caf\xc3\xa9"},
      {"sends UTF-8", Mode::Reply, "UTF8_STRING", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // A new owner per case takes the selection and drops it at the end of the iteration. Only the
    // silent and stalling ones use up the 200 ms.
    FakeOwner owner(c.mode, c.type, c.bytes);
    EXPECT_EQ(read_clipboard_text(200ms), c.want) << c.what;
  }
}

TEST(Clipboard, EngineReadOfAStalledOwnerEnds) {
  FakeOwner owner(FakeOwner::Mode::Silent, "", "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(orvanel_core::input::InputInjector::read_clipboard(), std::nullopt);
  // Generous: the limit is about a second; this only guards against an unbounded wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
