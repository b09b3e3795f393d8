// A peer session gathers a relay candidate through a real TURN server (coturn, started here on
// the namespace's address with a user and password), and none with a wrong password.

#include "orvanel_core/log/log.hpp"
#include "peer_connection.hpp"
#include "orvanel_core_test/rtc/rtc_test_support.hpp"

#include <gst/webrtc/webrtc.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanel_core::rtc::testing {
namespace {

using orvanel_protocol::messages::Role;

// Starts a real TURN server in a child process, then runs one peer session per password against it
// and counts the relay candidates each one gathers. The server object waits in its constructor
// until the port is bound and ends the child in its destructor, so it has to outlive the sessions.
// Log output is captured across both cases and searched for the password at the end.
constexpr const char* kUser = "orvanel";
// The ':' and '@' are separators in a URL's user part too, so this password also exercises their
// handling. The log check at the end searches for the literal "s3cret"; change both together.
constexpr const char* kPass = "s3cret:pa@ss";

// coturn on one address of the namespace, long-term credentials, everything in a temporary
// directory of the build tree; stopped when the fixture goes.
class TurnServer {
 public:
  // If the directory can't be made, pid_ stays -1 and ready_ false, so the caller sees a server
  // that isn't ready and the destructor has nothing to stop.
  TurnServer(const std::string& address, int port) {
    char dir_template[] = "turn-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    dir_ = std::filesystem::absolute(dir_template);
    const std::vector<std::string> args = {
        "turnserver", "-n", "--listening-ip=" + address, "--relay-ip=" + address,
        "--listening-port=" + std::to_string(port), "--lt-cred-mech",
        std::string("--user=") + kUser + ":" + kPass, "--realm=orvanel.test", "--no-tls",
        "--no-dtls", "--no-cli", "--no-multicast-peers", "--min-port=50000", "--max-port=50100",
        "--pidfile=" + (dir_ / "turn.pid").string(), "--db=" + (dir_ / "turn.sqlite").string(),
        "--log-file=stdout", "--simple-log"};
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((dir_ / "turn.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      std::vector<char*> argv;
      // The pointers refer into args, which stays alive until execvp replaces the process image.
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp("turnserver", argv.data());
      // Reached only when execvp fails. _exit keeps the forked copy from running the test
      // process's exit handlers or going on with the tests.
      _exit(127);
    }
    // Ready once its UDP socket is bound (the namespace's own /proc/net/udp).
    char wanted[32];
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    std::snprintf(wanted, sizeof wanted, "%02X%02X%02X%02X:%04X", d, c, b, a, unsigned(port));
    // Polls for about 5 s at most (200 times 25 ms).
    for (int i = 0; i < 200 && !ready_; ++i) {
      std::ifstream udp("/proc/net/udp");
      std::stringstream text;
      text << udp.rdbuf();
      ready_ = text.str().find(wanted) != std::string::npos;
      if (!ready_) std::this_thread::sleep_for(25ms);
    }
  }
  ~TurnServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Gives the server about 2 s to exit on SIGTERM; a successful waitpid reaps it and clears
      // pid_, which skips the SIGKILL below.
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(TurnRelay, RelayCandidateOnlyWithTheRightPassword) {
  const auto addresses = netns_addresses();
  ASSERT_FALSE(addresses.empty()) << "run through scripts/with-netns.sh";
  TurnServer turn(addresses[0], 3478);
  ASSERT_TRUE(turn.ready()) << "coturn did not start";

  std::ostringstream log_text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  orvanel_core::log::set_sink(sink);

  struct Case {
    const char* name;
    std::string password;
    bool relay;
  };
  for (const auto& c : {Case{"right password", kPass, true}, Case{"wrong password", "nope", false}}) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    Inbox in;
    IceConfig ice = local_ice();
    ice.turn_url = "turn:" + addresses[0] + ":3478";
    ice.turn_user = kUser;
    ice.turn_pass = c.password;
    auto session = rt.run(RtcSession::create(ice, in.sender, Role::Host));
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(rt.run(session->create_offer()).ok());

    // Gathering ends either way; collect every candidate until it has.
    std::vector<std::string> candidates;
    const auto until = std::chrono::steady_clock::now() + 20s;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    while (std::chrono::steady_clock::now() < until) {
      while (auto s = in.take<RtcEvent::Signal>(10ms)) candidates.push_back(candidate_text(s->payload));
      g_object_get(session->peer_connection->webrtc(), "ice-gathering-state", &state, nullptr);
      if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    }
    while (auto s = in.take<RtcEvent::Signal>(50ms)) candidates.push_back(candidate_text(s->payload));
    // Without this, the wrong password could pass merely because time ran out before a relay
    // candidate arrived.
    EXPECT_EQ(state, GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);

    std::size_t relays = 0;
    for (const auto& text : candidates) {
      if (text.find(" typ relay") != std::string::npos) {
        ++relays;
        EXPECT_NE(text.find(" " + addresses[0] + " "), std::string::npos) << text;
      }
    }
    EXPECT_EQ(relays > 0, c.relay) << relays << " relay candidates of " << candidates.size();
    EXPECT_TRUE(rt.run(session->close()).ok());
  }
  orvanel_core::log::set_sink(nullptr);
  // The TURN credential never reaches our log.
  EXPECT_EQ(log_text.str().find("s3cret"), std::string::npos) << log_text.str();
}

}  // namespace
}  // namespace orvanel_core::rtc::testing
