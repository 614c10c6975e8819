// The line columns each movement concept feeds, for the line table and sign
// table of the current format. Plain data; compute/accumulate.cc builds and
// reads it.
#ifndef KVD27_CORE_LINE_FEEDS_H_
#define KVD27_CORE_LINE_FEEDS_H_

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/types.h"

namespace kvd27 {

// One match of a concept in the walk over the group slots: the slot's line
// and column and the sign table entry's sign and percentage.
struct LineFeed {
  Long line = 0;        // 1 to 12
  bool second = false;  // TVP:VLRGRV; else TVP:VLRNGR
  bool negate = false;  // QCAD:SIGNO is not "+"
  Real porcentaje = 0;  // QCAD:PORCENTAJE
};

// A movement walked the 24 group slots and looked each up in the sign table;
// the answers depend only on the format and the sign table, so they are
// worked out once for each and a movement looks its concept up once.
// Filled: by the first movement after the line table was loaded, when the
// group slots or the sign table differ from those it was built from.
// Stale: when Formato loads the line table again (`checked` false) or the
// sign table is refilled (its generation).
// Forgotten: with the run's state.
struct LineFeeds {
  static constexpr int kSlots = 24;  // lines 1 to 12, two columns each

  struct Range {
    std::uint32_t first = 0, count = 0;  // in `feeds`, in walking order
    bool last_slot = false;              // the walk's last group lists the concept
  };

  bool checked = false;  // since the line table was last loaded
  bool built = false;
  std::uint64_t qcad_generation = 0;
  std::array<String<4>, kSlots> groups;  // the slots it was built from, blank ones too
  // The walk's last non-blank group (LOC:AGRUPACION after a movement).
  bool has_group = false;
  CString<5> last_group;
  std::unordered_map<std::uint32_t, Range> by_concepto;  // by the concepto's four bytes
  std::vector<LineFeed> feeds;
};

}  // namespace kvd27

#endif  // KVD27_CORE_LINE_FEEDS_H_
