#pragma once
// Places under the connection cap. Every open connection holds one, counted in all and for each
// level of its source network (see source_network.hpp). A tenth of the cap is kept for known
// installations (a stored install id that has had an accepted session): other connections may
// hold only the rest. Once that is full, a new connection still gets a place on probation, at
// most a few a network; it keeps the place only when it registers as a known installation, which
// then no longer counts against the rest. So a crowd of other connections is refused before it
// can take the tenth kept for computers that people have reached before.
// Safe to use from every I/O thread; a place is given back on whichever thread it goes.

#include "source_network.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanel_server {

struct PlaceLimits {
  std::size_t cap = 100'000;
  std::size_t kept_for_known = 10'000;
  std::array<std::size_t, kLevels> per_level{1000, 4000, 16000};
  std::size_t probation_per_level = 4;  // places on probation at once, per level of a network
};

class Places {
  struct Counts;

 public:
  explicit Places(const PlaceLimits& limits);

  // One connection's place; given back when the last owner lets go.
  class Place {
   public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    bool on_probation() const;
    // The connection has registered as a known installation.
    void mark_known();

   private:
    friend class Places;
    enum class Kind { ordinary, probation, known };
    Place(std::shared_ptr<Counts> counts, NetworkLevels levels, Kind kind)
        : counts_(std::move(counts)), levels_(std::move(levels)), kind_(kind) {}
    std::shared_ptr<Counts> counts_;
    NetworkLevels levels_;
    Kind kind_;  // under counts_->mu
  };

  // A place for a new connection from `network`, or null with the bound that refused it in `why`.
  std::shared_ptr<Place> take(const std::string& network, std::string* why);
  std::size_t open() const;

 private:
  struct Counts {
    PlaceLimits limits;
    mutable std::mutex mu;
    std::size_t all = 0;
    std::size_t others = 0;  // neither known nor on probation
    std::array<std::unordered_map<std::string, std::size_t>, kLevels> by_level;
    std::array<std::unordered_map<std::string, std::size_t>, kLevels> probation_by_level;
  };
  std::shared_ptr<Counts> counts_;
};

}  // namespace orvanel_server
