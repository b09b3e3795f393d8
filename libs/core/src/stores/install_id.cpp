#include "orvanel_core/install_id/install_id.hpp"

#include "crypto.hpp"
#include "data_file.hpp"

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"

namespace orvanel_core::install_id {

namespace json = orvanel_protocol::json;

namespace {

constexpr const char* kFileName = "install.json";
constexpr std::size_t kMaxIdBytes = 256;  // the most the service accepts

// The service takes 1-256 bytes; printable ASCII is all this program ever writes, so anything
// else is damage and the file is as unreadable as one that does not parse.
bool usable(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (unsigned char ch : id)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

struct InstallFile {
  std::string id;
  static orvanel::Result<InstallFile> from_json(const json::Value& v, const json::Path& at) {
    InstallFile file;
    json::Fields f(v, "struct InstallFile", at);
    f.defaulted("id", file.id);
    return f.finish(std::move(file));
  }
};

}  // namespace

std::string load_or_create(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kFileName;
  if (const auto file = stores::read_file(path); file.content) {
    if (auto stored = json::read_text<InstallFile>(*file.content); stored && usable(stored->id))
      return std::move(stored->id);
  }
  std::string id = stores::uuid_v4_hyphenated();
  if (stores::make_data_dir(data_dir)) {
    json::Writer w(json::Writer::Layout::Pretty);
    w.begin_object().field("id", id).end_object();
    (void)stores::write_file_atomic(path, w.str());
  }
  return id;
}

}  // namespace orvanel_core::install_id
