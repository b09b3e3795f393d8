#pragma once
// The data directory belongs to the user the program runs as, and to no one else: what other
// users could put there or change is never trusted.
//
//   if (auto owned = orvanel_core::stores::claim_data_dir(dir); !owned) { /* run without it */ }

#include <filesystem>

#include "orvanel_protocol/result.hpp"

namespace orvanel_core::stores {

// Fine when nothing is there yet (it is made later with mode 0700). An existing directory of
// this process's user that group or others may use is made 0700. An error when the path is not
// a directory or belongs to another user.
orvanel::Status claim_data_dir(const std::filesystem::path& dir);

}  // namespace orvanel_core::stores
