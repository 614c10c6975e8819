// The concepts of the invoice lines and their per-agreement factors, as
// both the format loading and the valuation look them up.
#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

String<4>* ConceptField(Loc& loc, int line) {
  switch (line) {
    case 4:
      return &loc.CPTO4;
    case 5:
      return &loc.CPTO5;
    case 7:
      return &loc.CPTO7;
    case 8:
      return &loc.CPTO8;
    case 9:
      return &loc.CPTO9;
    case 10:
      return &loc.CPTO10;
    case 11:
      return &loc.CPTO11;
    case 12:
      return &loc.CPTO12;
    default:
      return nullptr;
  }
}

bool ReadConceptFactor(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  CptvRecord& cptv = host.cptv;
  cptv = CptvRecord{};
  cptv.CONVENIO = loc.CONVENIO.str();
  cptv.CONCEPTO = loc.CONCEPTOB.full();
  if (!host.GetCPTV()) return false;
  // The stored factor is in ten-thousandths.
  loc.FACTOR = TextToRealScaled(
      host.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:factor", 0), 4);
  loc.OPERACION = host.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:OPERACION", 0);
  return true;
}

}  // namespace kvd27
