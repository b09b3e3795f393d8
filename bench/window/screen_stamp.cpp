// The clock strip of bench/live/stamp.hpp, painted on one X screen and read back off another.
//
//   screen_stamp paint --epoch-ms E [--seconds S]
//       paints the strip and the moving tiles on $DISPLAY's root window until SIGTERM (or S s).
//   screen_stamp watch --epoch-ms E --seconds S [--first] X,Y ... (32 points)
//       reads the strip's 32 blocks at the given pixels of $DISPLAY every millisecond and prints
//       one line "picture SEEN_MS LATENCY_MS" each time a new stamp shows, then "polls N
//       unreadable M". With --first it stops at the first readable stamp.
//   screen_stamp appear --epoch-ms E --seconds S --box X,Y,W,H --colour R,G,B
//       polls the box of $DISPLAY every 2 ms and prints "appeared SEEN_MS" once at least 200 of
//       its pixels (every fourth pixel of every fourth row) are within 48 of the colour.
//
// E is a CLOCK_MONOTONIC time in ms, the same for both, so a latency is the time the watcher
// saw a stamp minus the time the painter painted it.

#include "stamp.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvanel_bench::Clock;
using namespace std::chrono_literals;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Point {
  int x = 0, y = 0;
};

struct Options {
  std::string mode;
  long long epoch_ms = -1;
  double seconds = 600;
  bool first = false;
  std::vector<Point> points;
  int box[4] = {0, 0, 0, 0};
  int colour[3] = {-1, -1, -1};
};

bool parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--epoch-ms" && i + 1 < argc) {
      o.epoch_ms = std::atoll(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--box" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &o.box[0], &o.box[1], &o.box[2], &o.box[3]) != 4) return false;
    } else if (a == "--colour" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d", &o.colour[0], &o.colour[1], &o.colour[2]) != 3) return false;
    } else if (a == "--first") {
      o.first = true;
    } else {
      Point p;
      if (std::sscanf(a.c_str(), "%d,%d", &p.x, &p.y) != 2) return false;
      o.points.push_back(p);
    }
  }
  if (o.epoch_ms < 0 || o.seconds <= 0 || o.seconds > 600) return false;
  if (o.mode == "paint") return o.points.empty();
  if (o.mode == "appear")
    return o.points.empty() && o.box[0] >= 0 && o.box[1] >= 0 && o.box[2] > 0 && o.box[3] > 0 &&
           o.box[2] * o.box[3] <= 1 << 23 && o.colour[0] >= 0;
  return o.mode == "watch" && o.points.size() == 32;
}

long long ms_since(Clock::time_point epoch) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
}

// $DISPLAY's connection and its root window; null, with a message, when it cannot be opened.
xcb_connection_t* open_display(xcb_window_t& root) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    std::fprintf(stderr, "screen_stamp: cannot open the X display\n");
    return nullptr;
  }
  root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  return c;
}

Clock::time_point deadline(const Options& o) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
}

using Image = std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)>;

// The root window's pixels in the rectangle, waited for; null when the server refuses them.
Image root_image(xcb_connection_t* c, xcb_window_t root, int x, int y, int w, int h) {
  return Image(xcb_get_image_reply(c,
                                   xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
                                                 static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                                                 static_cast<std::uint16_t>(h), ~0u),
                                   nullptr),
               &std::free);
}

int paint(const Options& o, Clock::time_point epoch) {
  orvanel_bench::StampPainter painter(epoch);
  if (!painter.ok()) {
    std::fprintf(stderr, "screen_stamp: cannot open the X display\n");
    return 1;
  }
  std::printf("painting\n");
  std::fflush(stdout);
  const auto end = deadline(o);
  while (!g_stop && Clock::now() < end) std::this_thread::sleep_for(20ms);
  return 0;
}

int watch(const Options& o, Clock::time_point epoch) {
  xcb_window_t root = 0;
  xcb_connection_t* c = open_display(root);
  if (!c) return 1;
  // One image request a poll: the box around the block centres (one row when they line up).
  int x0 = o.points[0].x, y0 = o.points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : o.points) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (x0 < 0 || y0 < 0 || w * h > 1 << 20) {
    std::fprintf(stderr, "screen_stamp: the points are off the screen or too far apart\n");
    return 2;
  }
  long long polls = 0, unreadable = 0;
  int last = -1;
  const auto end = deadline(o);
  while (!g_stop && Clock::now() < end) {
    const Image img = root_image(c, root, x0, y0, w, h);
    const long long seen = ms_since(epoch);
    ++polls;
    if (!img) {
      std::fprintf(stderr, "screen_stamp: GetImage failed\n");
      return 1;
    }
    const std::uint8_t* px = xcb_get_image_data(img.get());
    const int len = xcb_get_image_data_length(img.get());
    std::uint32_t bits = 0;
    if (len == w * h * 4) {  // 24-bit depth in 32-bit pixels: B, G, R, pad
      for (std::size_t i = 0; i < o.points.size(); ++i) {
        const std::uint8_t* q = px + (static_cast<std::size_t>(o.points[i].y - y0) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(o.points[i].x - x0)) * 4;
        if (q[0] + q[1] + q[2] >= 3 * 128) bits |= 1u << i;
      }
    }
    const auto value = static_cast<std::uint16_t>(bits & 0xFFFF);
    if (len != w * h * 4 || static_cast<std::uint16_t>(~value) != static_cast<std::uint16_t>(bits >> 16)) {
      ++unreadable;
    } else if (value != last) {
      last = value;
      // The painted time is the latest one at or before `seen` with these low 16 bits.
      const long long latency = (seen - value) & 0xFFFF;
      std::printf("picture %lld %lld\n", seen, latency);
      std::fflush(stdout);
      if (o.first) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::printf("polls %lld unreadable %lld\n", polls, unreadable);
  xcb_disconnect(c);
  return 0;
}

int appear(const Options& o, Clock::time_point epoch) {
  xcb_window_t root = 0;
  xcb_connection_t* c = open_display(root);
  if (!c) return 1;
  const int w = o.box[2], h = o.box[3];
  const auto end = deadline(o);
  while (!g_stop && Clock::now() < end) {
    const Image img = root_image(c, root, o.box[0], o.box[1], w, h);
    const long long seen = ms_since(epoch);
    if (!img) {
      std::fprintf(stderr, "screen_stamp: GetImage failed (box off the screen?)\n");
      return 1;
    }
    int matching = 0;
    if (xcb_get_image_data_length(img.get()) == w * h * 4) {
      const std::uint8_t* px = xcb_get_image_data(img.get());
      for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
          const std::uint8_t* q = px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                        static_cast<std::size_t>(x)) * 4;
          if (std::abs(q[2] - o.colour[0]) <= 48 && std::abs(q[1] - o.colour[1]) <= 48 &&
              std::abs(q[0] - o.colour[2]) <= 48)
            ++matching;
        }
    }
    if (matching >= 200) {
      std::printf("appeared %lld\n", seen);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: screen_stamp paint --epoch-ms E [--seconds S]\n"
                 "       screen_stamp watch --epoch-ms E --seconds S [--first] X,Y ... (32 points)\n"
                 "       screen_stamp appear --epoch-ms E --seconds S --box X,Y,W,H --colour R,G,B\n");
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  const Clock::time_point epoch{std::chrono::milliseconds(o.epoch_ms)};
  if (o.mode == "paint") return paint(o, epoch);
  return o.mode == "watch" ? watch(o, epoch) : appear(o, epoch);
}
