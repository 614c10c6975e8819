// The concepts of the invoice lines and their per-agreement factors, as
// both the format loading and the valuation look them up.
#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

String<4>* ConceptField(Loc& loc, int line) {
  switch (line) {
    case 4:
      return &loc.cpto4;
    case 5:
      return &loc.cpto5;
    case 7:
      return &loc.cpto7;
    case 8:
      return &loc.cpto8;
    case 9:
      return &loc.cpto9;
    case 10:
      return &loc.cpto10;
    case 11:
      return &loc.cpto11;
    case 12:
      return &loc.cpto12;
    default:
      return nullptr;
  }
}

bool ReadConceptFactor(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  CptvRecord& cptv = host.cptv;
  cptv = CptvRecord{};
  cptv.convenio = loc.convenio.str();
  cptv.concepto = loc.conceptob.full();
  if (!host.GetCPTV()) return false;
  // The stored factor is in ten-thousandths.
  loc.factor = TextToRealScaled(
      host.Varcptvgen(loc.convenio.str(), cptv.concepto.str(), "LCV:factor", 0), 4);
  loc.operacion = host.Varcptvgen(loc.convenio.str(), cptv.concepto.str(), "LCV:OPERACION", 0);
  return true;
}

}  // namespace kvd27
