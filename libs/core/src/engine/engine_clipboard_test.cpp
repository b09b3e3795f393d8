// Clipboard text both ways through a real session: host and viewer engines in a private network
// namespace with the real connection service, the host's clipboard on a private Xvfb. Texts up
// to 64 KiB fit a data-channel message; larger ones go through the service's relay.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;

const bool isolated = isolate_network(true);

const std::string kTooLargeToSend = "The clipboard is too large to send (over 1 MiB).";
const std::string kTooLargeToCopy = "The remote clipboard is too large to copy (over 1 MiB).";
const std::string kNoText = "The remote clipboard holds no text that can be copied.";

// A text of `size` bytes that is not all one character, so a cut or a reordering shows.
std::string text_of(std::size_t size, char seed) {
  std::string t(size, ' ');
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  const std::string inside = "\xc3\xa9 line\nnext";  // UTF-8 and a line break inside
  if (size > 2 * inside.size()) t.replace(size / 2, inside.size(), inside);
  return t;
}

std::string temp_file(const std::string& what) {
  return "/tmp/orvanel-clip-" + what + "-" + std::to_string(::getpid());
}

std::string host_clipboard();

// Makes an xclip process the owner of CLIPBOARD, offering `bytes` as UTF8_STRING until another
// owner takes it; returns once a paste gives them.
void own_clipboard(const std::string& bytes) {
  const std::string file = temp_file("in");
  std::ofstream(file, std::ios::binary) << bytes;
  ASSERT_EQ(std::system(("xclip -i -selection clipboard -t UTF8_STRING < " + file + " 2>/dev/null").c_str()), 0);
  std::remove(file.c_str());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (host_clipboard() != bytes) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "xclip never offered the text";
    std::this_thread::sleep_for(50ms);
  }
}

// What a paste on the host gives now.
std::string host_clipboard() {
  const std::string file = temp_file("out");
  if (std::system(("timeout 10 xclip -o -selection clipboard -t UTF8_STRING > " + file + " 2>/dev/null").c_str()) != 0) {
    std::remove(file.c_str());
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(file.c_str());
  return ss.str();
}

bool host_clipboard_becomes(const std::string& want, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (host_clipboard() == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(EngineClipboard, SizesBothWaysUpTo1MiBAndClearWordsBeyond) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));

  constexpr std::size_t KiB = 1024;
  const struct {
    const char* name;
    std::size_t size;
    bool fits;
  } sizes[] = {{"60 KiB", 60 * KiB, true}, {"70 KiB", 70 * KiB, true}, {"1 MiB", 1024 * KiB, true},
               {"2 MiB", 2048 * KiB, false}};

  // Host to viewer: Get clipboard gives the host's text whole, or says why not.
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string("host to viewer, ") + s.name);
    const std::string text = text_of(s.size, 'h');
    own_clipboard(text);
    viewer.skip_to_end();
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardGet{}}});
    if (s.fits) {
      auto clip = viewer.wait_for<E::Clipboard>(nullptr, 30s);
      ASSERT_TRUE(clip);
      EXPECT_EQ(clip->text.size(), text.size());
      EXPECT_TRUE(clip->text == text);
    } else {
      EXPECT_TRUE(viewer.wait_status(kTooLargeToCopy, 30s));
    }
  }
  {
    SCOPED_TRACE("host to viewer, not UTF-8");
    own_clipboard("caf\xe9 \xff\xfe");
    viewer.skip_to_end();
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardGet{}}});
    EXPECT_TRUE(viewer.wait_status(kNoText, 30s));
    EXPECT_TRUE(viewer.collect<E::Clipboard>(200ms).empty());
  }

  // Viewer to host: Send clipboard puts the text whole on the host's clipboard, or refuses it
  // before anything is sent.
  std::string last_sent;
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string("viewer to host, ") + s.name);
    const std::string text = text_of(s.size, 'v');
    viewer.skip_to_end();
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardSet{text}}});
    if (s.fits) {
      EXPECT_TRUE(host_clipboard_becomes(text, 30s));
      last_sent = text;
    } else {
      EXPECT_TRUE(viewer.wait_status(kTooLargeToSend, 30s));
      EXPECT_EQ(host_clipboard(), last_sent) << "the host's clipboard changed";
    }
  }
  // The session is still live after it all.
  viewer.skip_to_end();
  EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 10s));
}

TEST(EngineClipboard, TenSendsInOneSessionArePastableAtOnce) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));

  // Sizes from 60 KiB to 1 MiB; the host's own programs take the clipboard between some sends.
  constexpr std::size_t KiB = 1024;
  const std::size_t sizes[] = {1000000, 200000,    60 * KiB,      1024 * KiB, 70000,
                               1000000, 128 * KiB, 128 * KiB + 1, 512 * KiB,  1024 * KiB};
  int n = 0;
  for (const std::size_t size : sizes) {
    ++n;
    SCOPED_TRACE("send " + std::to_string(n) + " of " + std::to_string(size) + " bytes");
    if (n % 3 == 0) own_clipboard("the host's own text " + std::to_string(n));
    const std::string text = text_of(size, static_cast<char>('a' + n));
    const auto start = std::chrono::steady_clock::now();
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::ClipboardSet{text}}});
    // The paste is the user's: one read, blocking as long as the host's owner takes, once the
    // text has arrived (a read before that gives the text before it).
    bool pasted = false;
    std::chrono::milliseconds read_took{0};
    while (!pasted && std::chrono::steady_clock::now() - start < 30s) {
      const auto read_start = std::chrono::steady_clock::now();
      pasted = host_clipboard() == text;
      read_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - read_start);
      if (!pasted) std::this_thread::sleep_for(20ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("send %d (%zu bytes): pastable after %lld ms, the last read took %lld ms\n", n, size,
                static_cast<long long>(took.count()), static_cast<long long>(read_took.count()));
    EXPECT_TRUE(pasted);
    // 2 s on this machine; a loaded CI machine gets more room.
    EXPECT_LT(took, 10s);
  }
}

}  // namespace
}  // namespace orvanel_core::engine::testing
