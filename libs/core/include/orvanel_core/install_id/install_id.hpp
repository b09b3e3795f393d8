#pragma once
// The installation's random identity, kept in install.json in the data directory and sent to
// the connection service at registration.

#include <filesystem>
#include <string>

namespace orvanel_core::install_id {

// The identity stored in `data_dir`; when there is none (or the file is damaged or holds an
// empty id) a new random version-4 UUID in hyphenated lowercase form, stored when possible.
// Never fails.
std::string load_or_create(const std::filesystem::path& data_dir);

}  // namespace orvanel_core::install_id
