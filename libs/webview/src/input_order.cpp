// Keys and clicks reach the page in the order the user made them (see input_order.hpp).
//
// The view's input events are seen first here, on its "event" signal. An event that may go on
// is let through to the view, and then the view is asked a question that only its page process
// answers (whether Copy can run): the question travels behind the event, so its answer comes
// once the page has handled the event. Events held meanwhile are given to the view again, in
// order, as the answers come. An answer that does not come within kAnswerLimit (a busy or
// stuck page) is not waited for: what was held goes on at once, so no click is ever lost.

#include "input_order.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "core.hpp"

namespace webview::detail {

namespace {

// Generous: a page this late to answer is already stuck to its user, and order is kept while it
// catches up (a loaded 2-core machine took over 2 s for one key).
constexpr std::chrono::milliseconds kAnswerLimit{10000};
constexpr std::size_t kHeldBound = 512;  // a pointer move at the tail replaces the one before
constexpr const char* kGateKey = "webview-input-order";

struct EventFree {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};
using HeldEvent = std::unique_ptr<GdkEvent, EventFree>;

// What tells a key event apart from the others: the view sends a key the page did not handle
// back through the window, as a copy of the event it was given, and that copy must pass.
struct KeySign {
  GdkEventType type = GDK_NOTHING;
  guint32 time = 0;
  guint16 keycode = 0;
  guint keyval = 0;
  guint state = 0;
  bool operator==(const KeySign&) const = default;
};

KeySign sign_of(const GdkEvent* e) {
  return {e->key.type, e->key.time, e->key.hardware_keycode, e->key.keyval, e->key.state};
}

struct Gate {
  GtkWidget* view = nullptr;  // null once the view is destroyed
  InputOrder<HeldEvent> order{kHeldBound};
  bool replaying = false;  // events given to the view by the gate itself pass
  guint timer = 0;
  std::array<KeySign, 16> sent{};  // the last keys given to the view
  std::size_t next_sent = 0;

  ~Gate() {
    if (timer != 0) g_source_remove(timer);
  }

  void remember(const GdkEvent* e) {
    sent[next_sent] = sign_of(e);
    next_sent = (next_sent + 1) % sent.size();
  }

  bool sent_before(const GdkEvent* e) const {
    const KeySign s = sign_of(e);
    for (const auto& k : sent)
      if (k == s) return true;
    return false;
  }
};

std::optional<InputKind> kind_of(const GdkEvent* e) {
  switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      return InputKind::Key;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return InputKind::Button;
    case GDK_MOTION_NOTIFY:
      return InputKind::Pointer;
    case GDK_SCROLL:
      return InputKind::Scroll;
    default:
      return std::nullopt;
  }
}

void ask_answer(Gate* gate, unsigned turn);

// Gives held events to the view, in order.
void replay(Gate* gate, std::vector<HeldEvent> events) {
  if (gate->view == nullptr) return;
  gate->replaying = true;
  for (auto& e : events) {
    if (kind_of(e.get()) == InputKind::Key) gate->remember(e.get());
    gtk_widget_event(gate->view, e.get());
  }
  gate->replaying = false;
}

// The view has handled the event of `turn`: what was held behind it goes on, up to the next
// event it answers for.
void on_answer(Gate* gate, unsigned turn) {
  if (!gate->order.waiting() || gate->order.turn() != turn) return;  // given up on meanwhile
  if (gate->timer != 0) g_source_remove(gate->timer);
  gate->timer = 0;
  replay(gate, gate->order.answered(turn));
  if (gate->order.waiting()) ask_answer(gate, gate->order.turn());
}

// A question in flight keeps the gate: its answer may come after the view is gone.
struct Question {
  std::shared_ptr<Gate> gate;
  unsigned turn;
};

std::shared_ptr<Gate> owner_of(GtkWidget* view) {
  return *static_cast<std::shared_ptr<Gate>*>(g_object_get_data(G_OBJECT(view), kGateKey));
}

void ask_answer(Gate* gate, unsigned turn) {
  if (gate->view == nullptr || !gate->order.waiting() || gate->order.turn() != turn) return;
  if (gate->timer != 0) g_source_remove(gate->timer);
  gate->timer = g_timeout_add(static_cast<guint>(kAnswerLimit.count()), [](gpointer data) -> gboolean {
    auto* g = static_cast<Gate*>(data);
    g->timer = 0;
    replay(g, g->order.give_up());
    return G_SOURCE_REMOVE;
  }, gate);
  webkit_web_view_can_execute_editing_command(
      WEBKIT_WEB_VIEW(gate->view), WEBKIT_EDITING_COMMAND_COPY, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> q(static_cast<Question*>(data));
        // Its error (a page process that ended) is an answer too: nothing more comes for the event.
        GError* error = nullptr;
        webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (error != nullptr) g_error_free(error);
        on_answer(q->gate.get(), q->turn);
      },
      new Question{owner_of(gate->view), turn});
}

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* gate = static_cast<Gate*>(data);
  const auto kind = kind_of(event);
  if (!kind || gate->replaying) return FALSE;
  if (*kind == InputKind::Key && gate->sent_before(event)) return FALSE;  // the view's own, sent back
  if (gate->order.must_wait(*kind)) {
    replay(gate, gate->order.hold(*kind, HeldEvent(gdk_event_copy(event))));
    return TRUE;
  }
  if (*kind == InputKind::Key) gate->remember(event);
  if (waited_on(*kind)) {
    const unsigned turn = gate->order.sent();
    // Asked once the view has taken the event, which it does as this signal goes on.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer d) -> gboolean {
          auto* q = static_cast<Question*>(d);
          ask_answer(q->gate.get(), q->turn);
          return G_SOURCE_REMOVE;
        },
        new Question{owner_of(gate->view), turn}, [](gpointer d) { delete static_cast<Question*>(d); });
  }
  return FALSE;
}

}  // namespace

void install_input_order(WebKitWebView* view) {
  auto gate = std::make_shared<Gate>();
  gate->view = GTK_WIDGET(view);
  g_object_set_data_full(G_OBJECT(view), kGateKey, new std::shared_ptr<Gate>(gate),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Gate>*>(p); });
  g_signal_connect(view, "event", G_CALLBACK(on_event), gate.get());
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* g = static_cast<Gate*>(data);
                     g->view = nullptr;
                     if (g->timer != 0) g_source_remove(g->timer);
                     g->timer = 0;
                     (void)g->order.give_up();
                   }),
                   gate.get());
}

}  // namespace webview::detail
