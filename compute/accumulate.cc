// Movement accumulation: each movement's amount lands on the line columns
// whose group lists its concepto in the sign table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

namespace {

std::uint32_t ConceptoKey(const String<4>& concepto) {
  std::uint32_t k;
  std::memcpy(&k, concepto.full().data(), 4);
  return k;
}

// A slot's group as SIGNO_ looks it up: through LOC:AGRUPACION.
String<4> SlotGroup(const TvpLine& line, bool second) {
  const CString<5> agrupacion((second ? line.agrgrv : line.agrngr).full());
  return String<4>(agrupacion.str());
}

// Makes r.feeds answer for the current line table and sign table: the walk
// of DISTRIBUYE_ over lines 1 to 12, each line's first column then its
// second, done for every concepto at once. SIGNO_ finds, for a slot's group
// and a concepto, the first sign table entry of that key.
void PrepareFeeds(RunState& r) {
  LineFeeds& f = r.feeds;
  const SignTable& qcad = r.glo.qcad;
  std::array<String<4>, LineFeeds::kSlots> groups;
  for (int ix = 1; ix <= 12; ++ix) {
    groups[static_cast<std::size_t>(2 * (ix - 1))] = r.tvp[ix].agrngr;
    groups[static_cast<std::size_t>(2 * (ix - 1) + 1)] = r.tvp[ix].agrgrv;
  }
  f.checked = true;
  const bool same_groups =
      std::equal(groups.begin(), groups.end(), f.groups.begin(),
                 [](const String<4>& a, const String<4>& b) { return a.full() == b.full(); });
  if (f.built && f.qcad_generation == qcad.Generation() && same_groups) return;

  f.built = true;
  f.qcad_generation = qcad.Generation();
  f.groups = groups;
  f.has_group = false;
  f.by_concepto.clear();
  f.feeds.clear();
  std::vector<std::pair<std::uint32_t, LineFeed>> walk;
  int last_slot = -1;
  for (int s = 0; s < LineFeeds::kSlots; ++s) {
    const TvpLine& line = r.tvp[s / 2 + 1];
    const bool second = s % 2 == 1;
    if ((second ? line.agrgrv : line.agrngr).blank()) continue;
    last_slot = s;
    const String<4> group = SlotGroup(line, second);
    f.has_group = true;
    f.last_group = (second ? line.agrgrv : line.agrngr).full();
    for (std::size_t i = 0; i < qcad.Records(); ++i) {
      const QcadEntry& e = qcad.Get(i);
      if (!(e.agrupacion.full() == group.full()) || qcad.Find(group, e.concepto) != &e) continue;
      LineFeed feed;
      feed.line = s / 2 + 1;
      feed.second = second;
      feed.negate = !(e.signo == "+");
      feed.porcentaje = e.porcentaje;
      walk.emplace_back(ConceptoKey(e.concepto), feed);
    }
  }
  // Each concepto's matches together, in walking order.
  std::stable_sort(walk.begin(), walk.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  f.feeds.reserve(walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i) {
    LineFeeds::Range& range = f.by_concepto[walk[i].first];
    if (range.count == 0) range.first = static_cast<std::uint32_t>(i);
    ++range.count;
    const LineFeed& feed = walk[i].second;
    range.last_slot = 2 * (feed.line - 1) + (feed.second ? 1 : 0) == last_slot;
    f.feeds.push_back(feed);
  }
}

}  // namespace

Flow RefuseMovement(RunState& r) {
  LineFeeds& f = r.feeds;
  if (!f.checked || f.qcad_generation != r.glo.qcad.Generation()) PrepareFeeds(r);
  const String<4> concepto(r.host.mlc.concepto.str());
  std::string what = "Movimiento del concepto ";
  what += TrimRight(concepto.full());
  const auto it = f.by_concepto.find(ConceptoKey(concepto));
  if (it != f.by_concepto.end() && it->second.count > 0) {
    what += ", línea " + IntText(f.feeds[it->second.first].line);
  } else {
    what += ", que no va a ninguna línea";
  }
  return r.CheckAmount(r.host.mlc.valor, what);
}

// MOVIMIENTO_ with DISTRIBUYE_ and SIGNO_: line 13 never takes movements;
// the amount is adjusted in place by every match, so later matches compound
// on earlier ones in walking order. The walk leaves Ix# on 13, LOC:AGRUPACION
// on its last non-blank group and LOC:ENCQCAD on whether that one matched.
void Movimiento(RunState& r) {
  Loc& loc = r.loc;
  loc.valor = r.host.mlc.valor;
  LineFeeds& f = r.feeds;
  if (!f.checked || f.qcad_generation != r.glo.qcad.Generation()) PrepareFeeds(r);
  r.ix = 13;
  if (!f.has_group) return;
  loc.agrupacion = f.last_group.str();
  loc.encqcad = 0;
  const String<4> concepto(r.host.mlc.concepto.str());
  const auto it = f.by_concepto.find(ConceptoKey(concepto));
  if (it == f.by_concepto.end()) return;
  const LineFeed* feed = f.feeds.data() + it->second.first;
  for (const LineFeed* end = feed + it->second.count; feed != end; ++feed) {
    if (feed->negate) loc.valor *= -1;
    if (feed->porcentaje > 0) loc.valor = (feed->porcentaje / 100) * loc.valor;
    TvpLine& line = r.tvp[feed->line];
    (feed->second ? line.vlrgrv : line.vlrngr) += loc.valor;
  }
  loc.encqcad = it->second.last_slot ? 1 : 0;
}

}  // namespace kvd27
