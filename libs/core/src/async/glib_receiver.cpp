/*
 * Drives a GlibSink from a GMainContext through a custom GSource. With no prepare or check
 * function, the source fires by its ready time alone: a notifier sets that to 0, the loop
 * dispatches, and drain() returning false removes the source. The source owns the sink, which is
 * deleted when the last reference goes.
 */
#include "orvanel_core/async/glib_receiver.hpp"

namespace orvanel_core::async::detail {
namespace {

struct SinkSource {
  // Must stay first: GLib allocates the whole struct but hands out a GSource*, which the casts
  // here rely on.
  GSource base;
  GlibSink* sink;
};

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<SinkSource*>(source);
  return s->sink->drain(source) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void finalize(GSource* source) {
  auto* s = reinterpret_cast<SinkSource*>(source);
  delete s->sink;
  s->sink = nullptr;
}

GSourceFuncs funcs = {nullptr, nullptr, dispatch, finalize, nullptr, nullptr};

// Wakes the source from any thread; holds a reference so the source outlives a late push.
class GlibNotifier final : public Notifier {
 public:
  explicit GlibNotifier(GSource* source) : source_(g_source_ref(source)) {}
  ~GlibNotifier() override { g_source_unref(source_); }
  GlibNotifier(const GlibNotifier&) = delete;
  GlibNotifier& operator=(const GlibNotifier&) = delete;
  void notify() noexcept override { g_source_set_ready_time(source_, 0); }

 private:
  GSource* source_;
};

}  // namespace

GSource* attach_glib_source(GMainContext* context, std::unique_ptr<GlibSink> sink) {
  GSource* source = g_source_new(&funcs, sizeof(SinkSource));
  reinterpret_cast<SinkSource*>(source)->sink = sink.release();
  g_source_set_name(source, "orvanel-channel");
  g_source_set_ready_time(source, 0);
  g_source_attach(source, context);
  return source;
}

void destroy_glib_source(GSource* source) {
  if (!g_source_is_destroyed(source)) g_source_destroy(source);
  // Releases the creator's reference; finalize waits for any that notifiers still hold.
  g_source_unref(source);
}

std::shared_ptr<Notifier> glib_notifier(GSource* source) { return std::make_shared<GlibNotifier>(source); }

}  // namespace orvanel_core::async::detail
