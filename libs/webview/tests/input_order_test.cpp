#include "input_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webview::detail {
namespace {

using K = InputKind;

// Drives the order as the window does: an event either goes to the view at once (and, when the
// view answers for it, is waited on) or is held; answers release what was held.
struct Window {
  InputOrder<std::string> order{8};
  std::vector<std::string> view;  // what reached the view, in order

  void send(const std::string& e) { view.push_back(e); }

  void arrive(K kind, const std::string& e) {
    if (order.must_wait(kind)) {
      for (auto& out : order.hold(kind, e)) send(out);
      return;
    }
    send(e);
    if (waited_on(kind)) (void)order.sent();
  }

  void answer() {
    for (auto& out : order.answered(order.turn())) send(out);
  }
};

using Seen = std::vector<std::string>;

TEST(InputOrder, AClickWaitsForTheKeyBeforeItAndKeysAfterItWaitForTheClick) {
  Window w;
  w.arrive(K::Key, "8 down");
  w.arrive(K::Key, "8 up");
  w.arrive(K::Button, "press");
  w.arrive(K::Button, "release");
  w.arrive(K::Key, "s down");
  EXPECT_EQ(w.view, (Seen{"8 down"}));
  w.answer();
  EXPECT_EQ(w.view, (Seen{"8 down", "8 up"}));
  w.answer();
  w.answer();
  EXPECT_EQ(w.view, (Seen{"8 down", "8 up", "press", "release"}));
  w.answer();
  w.answer();
  EXPECT_EQ(w.view, (Seen{"8 down", "8 up", "press", "release", "s down"}));
  EXPECT_FALSE(w.order.waiting());
  w.arrive(K::Key, "t down");
  EXPECT_EQ(w.view.back(), "t down") << "with nothing in flight an event goes at once";
}

TEST(InputOrder, ScrollsPassAKeyInFlightButNotHeldEventsAndPointerMovesCoalesce) {
  Window w;
  w.arrive(K::Key, "a down");
  w.arrive(K::Scroll, "scroll 1");  // nothing held: it goes, a scroll is not answered for
  w.arrive(K::Pointer, "move 1");
  w.arrive(K::Pointer, "move 2");  // replaces move 1
  w.arrive(K::Scroll, "scroll 2");
  w.arrive(K::Pointer, "move 3");  // after a scroll: kept apart
  EXPECT_EQ(w.view, (Seen{"a down", "scroll 1"}));
  EXPECT_EQ(w.order.held(), 3u);
  w.answer();
  EXPECT_EQ(w.view, (Seen{"a down", "scroll 1", "move 2"}));
  w.answer();
  EXPECT_EQ(w.view, (Seen{"a down", "scroll 1", "move 2", "scroll 2", "move 3"}));
}

TEST(InputOrder, ALateAnswerChangesNothingAndGivingUpOrTheBoundLetsEverythingGoInOrder) {
  Window w;
  w.arrive(K::Key, "1");
  const unsigned first = w.order.turn();
  w.arrive(K::Key, "2");
  w.arrive(K::Button, "press");
  // No answer in time: all that was held goes, nothing is waited on.
  for (auto& out : w.order.give_up()) w.send(out);
  EXPECT_EQ(w.view, (Seen{"1", "2", "press"}));
  EXPECT_FALSE(w.order.waiting());
  w.arrive(K::Key, "3");
  w.arrive(K::Key, "4");
  EXPECT_TRUE(w.order.answered(first).empty()) << "the answer for a key given up on";
  EXPECT_EQ(w.view.back(), "3");

  // Past the bound (8), the held events go at once, in order; later ones wait again.
  for (int i = 5; i <= 11; ++i) w.arrive(K::Key, std::to_string(i));
  EXPECT_EQ(w.view, (Seen{"1", "2", "press", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  w.arrive(K::Button, "press 2");
  EXPECT_EQ(w.order.held(), 1u);
  w.answer();
  EXPECT_EQ(w.view.back(), "press 2");
}

}  // namespace
}  // namespace webview::detail
