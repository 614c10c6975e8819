// Movement accumulation: each movement's amount lands on the line columns
// whose group lists its concepto in the sign table.
#include "run/run.h"

namespace kvd27 {

void Run::MOVIMIENTO_() {
  loc.VALOR = host_.mlc.VALOR;
  DISTRIBUYE_();
}

// Line 13 never takes movements. The amount is adjusted in place by every
// match, so later matches compound on earlier ones in walking order.
void Run::DISTRIBUYE_() {
  for (Ix = 1; Ix <= 12; ++Ix) {
    TvpLine& line = tvp[Ix];
    if (!line.AGRNGR.blank()) {
      loc.ENCQCAD = 0;
      loc.AGRUPACION = line.AGRNGR.full();
      SIGNO_();
      if (loc.ENCQCAD == 1) line.VLRNGR += loc.VALOR;
    }
    if (!line.AGRGRV.blank()) {
      loc.ENCQCAD = 0;
      loc.AGRUPACION = line.AGRGRV.full();
      SIGNO_();
      if (loc.ENCQCAD == 1) line.VLRGRV += loc.VALOR;
    }
  }
}

void Run::SIGNO_() {
  const String<4> group(loc.AGRUPACION.str());
  const String<4> concepto(host_.mlc.CONCEPTO.str());
  const QcadEntry* e = glo.QCAD.Find(group, concepto);
  if (e == nullptr) return;
  if (!(e->SIGNO == "+")) loc.VALOR *= -1;
  if (e->PORCENTAJE > 0) loc.VALOR = (e->PORCENTAJE / 100) * loc.VALOR;
  loc.ENCQCAD = 1;
}

}  // namespace kvd27
