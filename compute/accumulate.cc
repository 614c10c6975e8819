// Movement accumulation: each movement's amount lands on the line columns
// whose group lists its concepto in the sign table.
#include "compute/compute.h"

namespace kvd27 {

namespace {

// SIGNO_: the sign and percentage of (LOC:AGRUPACION, MLC:CONCEPTO) applied
// to LOC:VALOR; LOC:ENCQCAD 1 when the sign table has the pair.
void Signo(RunState& r) {
  Loc& loc = r.loc;
  const String<4> group(loc.AGRUPACION.str());
  const String<4> concepto(r.host.mlc.CONCEPTO.str());
  const QcadEntry* e = r.glo.QCAD.Find(group, concepto);
  if (e == nullptr) return;
  if (!(e->SIGNO == "+")) loc.VALOR *= -1;
  if (e->PORCENTAJE > 0) loc.VALOR = (e->PORCENTAJE / 100) * loc.VALOR;
  loc.ENCQCAD = 1;
}

// DISTRIBUYE_. Line 13 never takes movements. The amount is adjusted in
// place by every match, so later matches compound on earlier ones in
// walking order.
void Distribuye(RunState& r) {
  Loc& loc = r.loc;
  for (r.Ix = 1; r.Ix <= 12; ++r.Ix) {
    TvpLine& line = r.tvp[r.Ix];
    if (!line.AGRNGR.blank()) {
      loc.ENCQCAD = 0;
      loc.AGRUPACION = line.AGRNGR.full();
      Signo(r);
      if (loc.ENCQCAD == 1) line.VLRNGR += loc.VALOR;
    }
    if (!line.AGRGRV.blank()) {
      loc.ENCQCAD = 0;
      loc.AGRUPACION = line.AGRGRV.full();
      Signo(r);
      if (loc.ENCQCAD == 1) line.VLRGRV += loc.VALOR;
    }
  }
}

}  // namespace

void Movimiento(RunState& r) {
  r.loc.VALOR = r.host.mlc.VALOR;
  Distribuye(r);
}

}  // namespace kvd27
