// The group (DTS) and the period (CPV) read together with an invoice's
// third party (PRO). Internal to host/local.
#ifndef KVD27_HOST_LOCAL_THIRD_PARTY_CACHE_H_
#define KVD27_HOST_LOCAL_THIRD_PARTY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types.h"

namespace kvd27 {

// An invoice asks for its third party, then for its agreement's group and
// its period, keyed by the movement row it is on: GetPRO reads the three in
// one request (one round trip to a server) and keeps the group and the
// period for the two questions that follow.
// Filled: by GetPRO's joint request, when it ran through (a row found or
// not).
// Used: each row once, by the next FetchDTS (group) or GetCPV (period)
// asking for the same keys; one asking with other keys drops it unused.
// Forgotten: by every call that may come between with another purpose or
// before a wait: Open, Close, SetSql, GetPRO, GetCPV, O_CARGARCAD, OGENCNS,
// RegistrationsDurable(now) and O_GETDEV.
class ThirdPartyCache {
 public:
  struct Row {
    bool valid = false, found = false;
    std::vector<std::string> keys;
    std::string text;       // DTS: DESCRIPCION; CPV: MENSAJE
    std::int64_t date = 0;  // CPV: FECHA
  };

  void Forget() { group_.valid = period_.valid = false; }
  void Keep(Row&& group, Row&& period) {
    group_ = std::move(group);
    period_ = std::move(period);
  }
  // The kept row for `keys`, once; null when there is none.
  const Row* TakeGroup(std::initializer_list<std::string_view> keys) { return Take(group_, keys); }
  const Row* TakePeriod(std::initializer_list<std::string_view> keys) {
    return Take(period_, keys);
  }

 private:
  static const Row* Take(Row& kept, std::initializer_list<std::string_view> keys) {
    if (!kept.valid || kept.keys.size() != keys.size()) return nullptr;
    kept.valid = false;
    std::size_t i = 0;
    for (std::string_view k : keys) {
      if (kept.keys[i++] != TrimRight(k)) return nullptr;
    }
    return &kept;
  }

  Row group_, period_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_THIRD_PARTY_CACHE_H_
