// The hub's budgets: what a source network, at each of its levels, may ask, and the lane of
// pairs that have had an accepted session.

#include "hub.hpp"

#include "log.hpp"

namespace orvanel_server {
namespace {

// The order is that of NetworkLevels, so the number LevelLimiter::spent() returns picks the
// matching name: 1 gives "one /56".
constexpr const char* kLevelName[kLevels] = {"one source network", "one /56", "one /48"};

// A refusal text per level, made once: refusal notes take static texts.
struct LevelTexts {
  // The strings live as long as the constants below, which keeps each pointer from operator[]
  // valid after a refusal has been returned.
  std::array<std::string, kLevels> texts;
  LevelTexts(const char* head, const char* tail) {
    for (std::size_t i = 0; i < kLevels; ++i) texts[i] = std::string(head) + kLevelName[i] + tail;
  }
  // `level` must be 0 to 2: nothing checks it here, so callers rule out the -1 of spent() first.
  const char* operator[](int level) const { return texts[static_cast<std::size_t>(level)].c_str(); }
};

const LevelTexts kNewInstalls("registrations of new addresses from ", " over their limit a minute");
const LevelTexts kBlind("connect requests from ", " to addresses not online over their limit a minute");
const LevelTexts kNetworkTarget("connect requests from ", " to one address over their limit a minute");

}  // namespace

// Null means allowed and already charged. All levels are looked at before one is charged, so a
// refusal costs no tokens. With the /56 used up, spent() gives 1 and the text reads "registrations
// of new addresses from one /56 over their limit a minute".
const char* Hub::new_install_refusal(const NetworkLevels& levels, std::chrono::steady_clock::time_point now) {
  const int spent = new_installs_by_network_.spent(levels, {}, now);
  if (spent >= 0) return kNewInstalls[spent];
  new_installs_by_network_.charge(levels, {}, now);
  return nullptr;
}

// Takes no token itself: charge_not_online() does that on the same two limiters, and without it
// these checks would never run out.
const char* Hub::blind_refusal(const std::string& address, const NetworkLevels& levels, bool known_pair,
                               std::chrono::steady_clock::time_point now) {
  if (!not_online_by_requester_.available(address, now))
    return "connect requests from one address to addresses not online over their limit a minute";
  // A known pair is excused from the network's count, but not from the requester's own above.
  if (known_pair) return nullptr;
  const int spent = not_online_by_network_.spent(levels, {}, now);
  return spent >= 0 ? kBlind[spent] : nullptr;
}

void Hub::charge_not_online(const std::string& address, const NetworkLevels& levels,
                            std::chrono::steady_clock::time_point now) {
  not_online_by_requester_.allow(address, now);
  not_online_by_network_.charge(levels, {}, now);
}

const char* Hub::request_refusal(const std::string& address, const NetworkLevels& levels, const std::string& target_id,
                                 bool known_pair, std::chrono::steady_clock::time_point now) {
  // A request that reaches an online target counts against every limit, and only when none of
  // them is used up. A known pair is charged only to its own two.
  const std::string pair = address + ">" + target_id;
  // Appended to each level's key, so network N asking for target T is counted under "N>T", apart
  // from its requests to other targets.
  const std::string to_target = ">" + target_id;
  const char* over = nullptr;
  if (!known_pair) {
    const auto verdict = target_shares_.check(target_id, levels, now);
    if (verdict == TargetShares::Verdict::waiting) {
      over = "connect requests from one source network to one address refused lately; it waits longer";
    } else if (verdict == TargetShares::Verdict::over_share) {
      over = "connect requests from one source network to one address over its share while others ask";
    } else if (verdict == TargetShares::Verdict::target_spent) {
      over = "connect requests to one address over its limit a minute";
    }
  }
  // Each test needs `over` still empty, so the first limit reached gives the reason. These calls
  // only look; tokens are taken further down.
  if (!over && !connects_by_pair_.available(pair, now)) {
    over = "connect requests from one address to another over their limit a minute";
  } else if (!over && !connects_by_requester_.available(address, now)) {
    over = "connect requests from one address over its limit a minute";
  } else if (!over && !known_pair) {
    const int spent = connects_by_network_target_.spent(levels, to_target, now);
    if (spent >= 0) over = kNetworkTarget[spent];
  }
  if (over) {
    // Told of a refusal by whichever limit, not just by its own verdict.
    if (!known_pair) target_shares_.refused(target_id, levels, now);
    return over;
  }
  connects_by_pair_.allow(pair, now);
  connects_by_requester_.allow(address, now);
  if (!known_pair) {
    connects_by_network_target_.charge(levels, to_target, now);
    target_shares_.served(target_id, levels, now);
  }
  return nullptr;
}

std::vector<std::string> Hub::stored_partners(const std::string& install_id) {
  auto partners = store_.partners(install_id, 1024);
  if (!partners) {
    SERVER_ERROR("{}", partners.error());
    // To the caller a failed read looks the same as having no partners; only the log tells them
    // apart.
    return {};
  }
  return std::move(partners).value();
}

void Hub::record_session(const std::string& install_a, const std::string& install_b) {
  // An installation may register without an install id, and then there is no pair to keep.
  if (install_a.empty() || install_b.empty()) return;
  auto done = store_.record_session(install_a, install_b);
  if (!done) SERVER_ERROR("{}", done.error());
}

}  // namespace orvanel_server
