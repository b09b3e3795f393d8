// GStreamer's start with no plugin registry yet, as on a fresh installation: the plugins are
// scanned in this process, and the helper GStreamer would otherwise fork for it never runs.
// The helper here is a stand-in that notes it ran and then hangs, as the forked one was seen to.

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "gst_util.hpp"

namespace orvanel_core::rtc::detail {
namespace {

namespace fs = std::filesystem;

TEST(GstInit, AFreshRegistryIsScannedWithoutAHelperProcess) {
  const fs::path dir = fs::temp_directory_path() / ("orvanel-gst-init-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path ran = dir / "helper-ran";
  const fs::path helper = dir / "scanner.sh";
  {
    std::ofstream script(helper);
    script << "#!/bin/sh\ntouch '" << ran.string() << "'\nexec sleep 600\n";
  }
  fs::permissions(helper, fs::perms::owner_all);
  ::setenv("GST_REGISTRY", (dir / "registry.bin").c_str(), 1);
  ::setenv("GST_PLUGIN_SCANNER", helper.c_str(), 1);
  ::setenv("GST_PLUGIN_SCANNER_1_0", helper.c_str(), 1);

  // On its own thread, so that a start that waits on the helper fails here rather than hangs.
  std::promise<void> started;
  auto done = started.get_future();
  std::thread([&started] {
    ensure_gst_init();
    started.set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // The thread cannot be joined, and the process would not end while it waits.
    std::fprintf(stderr, "gst_init waited on its helper for 120 s\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }

  EXPECT_FALSE(fs::exists(ran)) << "GStreamer ran a helper process to scan its plugins";
  // The scan found the plugins a session needs, and kept them in the new registry.
  GstElementFactory* webrtc = gst_element_factory_find("webrtcbin");
  EXPECT_NE(webrtc, nullptr);
  if (webrtc) gst_object_unref(webrtc);
  EXPECT_TRUE(fs::exists(dir / "registry.bin"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvanel_core::rtc::detail
