#pragma once
// The address book of the service: install id -> nine-digit address, kept in SQLite so an
// installation keeps its address across reconnects and restarts. Install ids are stored only as
// their SHA-256 digest: whoever knows an install id can take over its address. Each row records
// when it was last used (Unix seconds), so rows of installations gone for good can be removed,
// and whether the installation has had an accepted session. Pairs of installations that had an
// accepted session are kept too (by their digests, with their last session), so that a request
// between them is not held up by a crowd of others.

#include "orvanel_protocol/result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace orvanel_server {

class AddressStore {
 public:
  // Opens (creating if needed) data_dir/addresses.sqlite3, or an in-memory database without one.
  static orvanel::Result<std::unique_ptr<AddressStore>> open(const std::optional<std::string>& data_dir);
  ~AddressStore();
  AddressStore(const AddressStore&) = delete;
  AddressStore& operator=(const AddressStore&) = delete;

  // Tells whether an address is in use outside the store (clients without an install id).
  using InUse = std::function<bool(std::string_view address)>;

  // The stored address of this installation, or a new one (stored before it is returned). Either
  // way the row's last use becomes now.
  orvanel::Result<std::string> address_for(std::string_view install_id, const InUse& in_use);

  // What the store holds of this installation.
  struct Known {
    bool stored = false;
    bool had_session = false;
  };
  orvanel::Result<Known> known(std::string_view install_id);

  // Both stored installations have had an accepted session, with each other.
  orvanel::Result<void> record_session(std::string_view install_a, std::string_view install_b);
  // The addresses of the installations this one has had a session with, most recent first.
  orvanel::Result<std::vector<std::string>> partners(std::string_view install_id, std::size_t max);

  // Removes the rows not used for `unused_for`, those of installations that never had a session
  // not used for `unused_if_never`, and the pairs not used for `unused_for` or whose
  // installations went; how many addresses went.
  orvanel::Result<std::size_t> remove_unused(std::chrono::seconds unused_for, std::chrono::seconds unused_if_never);

  // An address for a client without an install id: unused, not stored.
  orvanel::Result<std::string> unstored_address(const InUse& in_use);

 private:
  explicit AddressStore(sqlite3* db) : db_(db) {}
  orvanel::Result<bool> address_taken(const std::string& address);

  sqlite3* db_;
};

}  // namespace orvanel_server
