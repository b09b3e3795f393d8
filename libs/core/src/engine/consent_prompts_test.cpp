// The host's prompts as a state machine: which request is shown next, who waits and who is
// turned away, for strangers and for known computers (the host's recent connections).

#include "consent_prompts.hpp"
#include "seen_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel_core::engine {
namespace {

using Instant = ConsentPrompts::Instant;
using A = ConsentPrompts::Arrival;
const Instant t0{};

ConsentRequest req(const std::string& id, bool known, Instant expires = t0 + std::chrono::seconds(46)) {
  return ConsentRequest{id, "display of " + id, "host", known, expires};
}

// The order in which the prompts would open from here, the open one first.
std::vector<std::string> order(ConsentPrompts p) {
  std::vector<std::string> ids;
  if (p.open()) ids.push_back(p.open()->session_id);
  while (auto next = p.close_open()) ids.push_back(next->session_id);
  return ids;
}

TEST(ConsentPrompts, KnownComputersGoFirstAndAreNeverTurnedAwayForAFullQueue) {
  struct Step {
    std::string id;
    bool known;
    A kind;
    std::string bumped;  // the waiting stranger refused to make room, if any
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> order;  // from the open prompt on
  } cases[] = {
      {"strangers keep arrival order; the fifth waiting is refused",
       {{"o", false, A::Opened, ""},
        {"s1", false, A::Waiting, ""},
        {"s2", false, A::Waiting, ""},
        {"s3", false, A::Waiting, ""},
        {"s4", false, A::Waiting, ""},
        {"s5", false, A::Refused, ""}},
       {"o", "s1", "s2", "s3", "s4"}},
      {"a known computer waits ahead of strangers, behind known ones before it",
       {{"o", false, A::Opened, ""},
        {"s1", false, A::Waiting, ""},
        {"k1", true, A::Waiting, ""},
        {"s2", false, A::Waiting, ""},
        {"k2", true, A::Waiting, ""}},
       {"o", "k1", "k2", "s1", "s2"}},
      {"a full queue refuses its newest stranger for a known computer",
       {{"o", false, A::Opened, ""},
        {"s1", false, A::Waiting, ""},
        {"s2", false, A::Waiting, ""},
        {"s3", false, A::Waiting, ""},
        {"s4", false, A::Waiting, ""},
        {"k1", true, A::Waiting, "s4"},
        {"s5", false, A::Refused, ""},
        {"k2", true, A::Waiting, "s3"}},
       {"o", "k1", "k2", "s1", "s2"}},
      {"the open prompt stays whoever comes",
       {{"s0", false, A::Opened, ""}, {"k1", true, A::Waiting, ""}},
       {"s0", "k1"}},
      {"a request sent twice waits once",
       {{"o", false, A::Opened, ""},
        {"k1", true, A::Waiting, ""},
        {"k1", true, A::Duplicate, ""},
        {"o", true, A::Duplicate, ""}},
       {"o", "k1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentPrompts p;
    for (const auto& step : c.steps) {
      auto out = p.arrive(req(step.id, step.known));
      EXPECT_EQ(out.kind, step.kind) << step.id;
      EXPECT_EQ(out.bumped ? out.bumped->session_id : "", step.bumped) << step.id;
    }
    EXPECT_EQ(order(p), c.order);
  }
}

// Only known computers ever wait beyond the four places, and they too only up to their bound.
TEST(ConsentPrompts, KnownComputersWaitWithinTheirOwnBound) {
  ConsentPrompts p;
  ASSERT_EQ(p.arrive(req("o", false)).kind, A::Opened);
  for (std::size_t i = 0; i < ConsentPrompts::kMaxWaitingKnown; ++i)
    ASSERT_EQ(p.arrive(req("k" + std::to_string(i), true)).kind, A::Waiting) << i;
  EXPECT_EQ(p.arrive(req("k-more", true)).kind, A::Refused);
  EXPECT_EQ(p.arrive(req("s", false)).kind, A::Refused);
  EXPECT_EQ(p.waiting(), ConsentPrompts::kMaxWaitingKnown);
}

TEST(ConsentPrompts, EveryRequestRunsOutAtItsOwnTime) {
  using std::chrono::seconds;
  ConsentPrompts p;
  EXPECT_FALSE(p.next_expiry());
  p.arrive(req("a", false, t0 + seconds(46)));
  p.arrive(req("b", false, t0 + seconds(50)));
  p.arrive(req("k", true, t0 + seconds(48)));
  EXPECT_EQ(p.next_expiry(), t0 + seconds(46));
  EXPECT_TRUE(p.expired(t0 + seconds(45)).empty());
  EXPECT_EQ(p.expired(t0 + seconds(48)), (std::vector<std::string>{"a", "k"}));
  ASSERT_EQ(p.withdraw("k"), ConsentPrompts::Withdrawal::Waiting);
  ASSERT_EQ(p.withdraw("a"), ConsentPrompts::Withdrawal::Open);
  p.close_open();
  EXPECT_EQ(p.next_expiry(), t0 + seconds(50));
  p.clear();
  EXPECT_FALSE(p.next_expiry());
}

// The requests remembered as seen are the newest 256, whatever a crowd sends: the oldest go,
// and an id too long to be a service token is never kept.
TEST(SeenRequests, KeepsTheNewestAndNoMore) {
  SeenRequests seen;
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(seen.note("s" + std::to_string(i)));
  EXPECT_EQ(seen.size(), SeenRequests::kRemembered);
  EXPECT_FALSE(seen.contains("s43"));
  EXPECT_TRUE(seen.contains("s44"));
  EXPECT_TRUE(seen.contains("s299"));
  EXPECT_TRUE(seen.note("s299"));  // seen again: kept once
  EXPECT_EQ(seen.size(), SeenRequests::kRemembered);
  EXPECT_FALSE(seen.note(std::string(SeenRequests::kMaxIdBytes + 1, 'x')));
  EXPECT_FALSE(seen.contains(std::string(SeenRequests::kMaxIdBytes + 1, 'x')));
}

}  // namespace
}  // namespace orvanel_core::engine
