// The engine's data files as any file could hold them: the same bytes as recents.json,
// unattended.json and install.json load as a store or as the defaults the rules give, and
// nothing crashes or hangs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvanel_core/install_id/install_id.hpp"
#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core/unattended/unattended_store.hpp"

namespace {

std::filesystem::path g_dir;

void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

void put(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(g_dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-fuzz-data-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* name : {"recents.json", "unattended.json", "install.json"}) put(name, data, size);
  const auto recents = orvanel_core::recents::RecentsStore::load(g_dir);
  std::size_t plain = 0;
  for (const auto& e : recents.entries)
    if (!e.favorite) ++plain;
  if (plain > orvanel_core::recents::kMaxRecents) std::abort();
  const auto unattended = orvanel_core::unattended::UnattendedStore::load(g_dir);
  (void)unattended;
  const std::string id = orvanel_core::install_id::load_or_create(g_dir);
  if (id.empty()) std::abort();
  return 0;
}
