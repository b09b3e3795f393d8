/*
 * Admits or refuses connections by counting the open ones in all and per network level under one
 * mutex. take() records a connection in the counters and returns a Place, whose destructor takes
 * it out of the same ones. Each Place shares ownership of the counters, so it may outlive the
 * Places object.
 */
#include "connection_places.hpp"

namespace orvanel_server {
namespace {

void add(std::unordered_map<std::string, std::size_t>& m, const std::string& key) { ++m[key]; }

void remove(std::unordered_map<std::string, std::size_t>& m, const std::string& key) {
  auto it = m.find(key);
  // Dropping a key at zero keeps the map to networks that have a connection open.
  if (it != m.end() && --it->second == 0) m.erase(it);
}

std::size_t count(const std::unordered_map<std::string, std::size_t>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

constexpr const char* kLevelName[kLevels] = {"one source network", "one /56", "one /48"};

}  // namespace

Places::Places(const PlaceLimits& limits) : counts_(std::make_shared<Counts>()) { counts_->limits = limits; }

std::shared_ptr<Places::Place> Places::take(const std::string& network, std::string* why) {
  NetworkLevels levels = network_levels(network);
  Counts& c = *counts_;
  std::lock_guard lock(c.mu);
  const PlaceLimits& l = c.limits;
  if (c.all >= l.cap) {
    *why = "connection limit of " + std::to_string(l.cap) + " reached; new connection";
    return nullptr;
  }
  // All refusals come before the first counter changes, so a refused connection leaves nothing to
  // undo.
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (!own_level(levels, i)) continue;
    if (count(c.by_level[i], levels[i]) >= l.per_level[i]) {
      *why = "limit of " + std::to_string(l.per_level[i]) + " connections from " + kLevelName[i] +
             " reached; new connection";
      return nullptr;
    }
  }
  Place::Kind kind = Place::Kind::ordinary;
  // With a cap of 100,000 and 10,000 kept, probation starts at 90,000 ordinary places. Adding,
  // rather than subtracting from the cap, avoids unsigned wrap-around when more is kept than the
  // cap allows.
  if (c.others + l.kept_for_known >= l.cap) {
    for (std::size_t i = 0; i < kLevels; ++i) {
      if (own_level(levels, i) && count(c.probation_by_level[i], levels[i]) >= l.probation_per_level) {
        *why = "connection limit reached but for the places kept for known installations; new connection";
        return nullptr;
      }
    }
    kind = Place::Kind::probation;
  }
  ++c.all;
  if (kind == Place::Kind::ordinary) ++c.others;
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (!own_level(levels, i)) continue;
    add(c.by_level[i], levels[i]);
    if (kind == Place::Kind::probation) add(c.probation_by_level[i], levels[i]);
  }
  return std::shared_ptr<Place>(new Place(counts_, std::move(levels), kind));
}

void Places::Place::mark_known() {
  Counts& c = *counts_;
  std::lock_guard lock(c.mu);
  if (kind_ == Kind::known) return;
  // The connection stays open, so its total and per-level counts remain; only its ordinary or
  // probation share is freed.
  if (kind_ == Kind::ordinary) --c.others;
  for (std::size_t i = 0; i < kLevels; ++i)
    if (kind_ == Kind::probation && own_level(levels_, i)) remove(c.probation_by_level[i], levels_[i]);
  kind_ = Kind::known;
}

std::size_t Places::open() const {
  std::lock_guard lock(counts_->mu);
  return counts_->all;
}

bool Places::Place::on_probation() const {
  std::lock_guard lock(counts_->mu);
  return kind_ == Kind::probation;
}

Places::Place::~Place() {
  Counts& c = *counts_;
  std::lock_guard lock(c.mu);
  --c.all;
  if (kind_ == Kind::ordinary) --c.others;
  for (std::size_t i = 0; i < kLevels; ++i) {
    // Must skip the same levels as take(), or the counts would drift apart.
    if (!own_level(levels_, i)) continue;
    remove(c.by_level[i], levels_[i]);
    if (kind_ == Kind::probation) remove(c.probation_by_level[i], levels_[i]);
  }
}

}  // namespace orvanel_server
