// Movement accumulation: each movement's amount lands on the line columns
// whose group lists its concepto in the sign table.
#include "compute/compute.h"

namespace kvd27 {

namespace {

// SIGNO_: the sign and percentage of (LOC:AGRUPACION, MLC:CONCEPTO) applied
// to LOC:VALOR; LOC:ENCQCAD 1 when the sign table has the pair.
void Signo(RunState& r) {
  Loc& loc = r.loc;
  const String<4> group(loc.agrupacion.str());
  const String<4> concepto(r.host.mlc.concepto.str());
  const QcadEntry* e = r.glo.qcad.Find(group, concepto);
  if (e == nullptr) return;
  if (!(e->signo == "+")) loc.valor *= -1;
  if (e->porcentaje > 0) loc.valor = (e->porcentaje / 100) * loc.valor;
  loc.encqcad = 1;
}

// DISTRIBUYE_. Line 13 never takes movements. The amount is adjusted in
// place by every match, so later matches compound on earlier ones in
// walking order.
void Distribuye(RunState& r) {
  Loc& loc = r.loc;
  for (r.ix = 1; r.ix <= 12; ++r.ix) {
    TvpLine& line = r.tvp[r.ix];
    if (!line.agrngr.blank()) {
      loc.encqcad = 0;
      loc.agrupacion = line.agrngr.full();
      Signo(r);
      if (loc.encqcad == 1) line.vlrngr += loc.valor;
    }
    if (!line.agrgrv.blank()) {
      loc.encqcad = 0;
      loc.agrupacion = line.agrgrv.full();
      Signo(r);
      if (loc.encqcad == 1) line.vlrgrv += loc.valor;
    }
  }
}

}  // namespace

void Movimiento(RunState& r) {
  r.loc.valor = r.host.mlc.valor;
  Distribuye(r);
}

}  // namespace kvd27
