// Line valuation and totals: concept lines valued from the lines above
// them, the line-8 threshold, the invoice totals and the net amount in
// words.
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

namespace {

void TraceConceptCodes(const Loc& loc, std::string* t) {
  const std::pair<const char*, const String<4>*> codes[] = {
      {" Loc:CPTO4 ", &loc.CPTO4},   {" Loc:CPTO5 ", &loc.CPTO5},  {" Loc:CPTO7 ", &loc.CPTO7},
      {" Loc:CPTO8 ", &loc.CPTO8},   {" Loc:CPTO9 ", &loc.CPTO9},  {" Loc:CPTO10 ", &loc.CPTO10},
      {" Loc:CPTO11 ", &loc.CPTO11}, {" Loc:CPTO12 ", &loc.CPTO12}};
  for (const auto& [label, code] : codes) {
    *t += label;
    *t += code->full();
  }
}

// CPTOS_: the value of line Ix from its concept, in LOC:VALOR, with
// ENCCPT# 1 when the line takes it.
void Cptos(RunState& r) {
  Loc& loc = r.loc;
  const Long Ix = r.Ix;
  r.ENCCPT = 0;
  loc.VALOR = 0;
  if (r.Tracing())
    r.Trace(" Ix# " + IntText(Ix) + " CPTOS_ ENCCPT# " + IntText(r.ENCCPT) + " LOC:valor " +
            RealText(loc.VALOR));
  if (Ix >= 13) return;
  std::string t;
  if (r.Tracing()) {
    t = " CPTOS_ Ix# " + IntText(Ix);
    TraceConceptCodes(loc, &t);
    r.Trace(t);
  }
  String<4>* code = ConceptField(loc, Ix);
  if (code == nullptr || code->blank()) return;
  loc.CONCEPTOB = code->full();
  if (r.Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:CONCEPTOB ";
    t += loc.CONCEPTOB.full();
    TraceConceptCodes(loc, &t);
    r.Trace(t);
  }

  if (!ReadConceptFactor(r)) return;
  if (!(loc.FACTOR > 0)) return;

  loc.VALOR = LineBase(r.tvp, Ix);
  if (r.Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR);
    for (int n = 1; n <= 12; ++n) {
      t += " TVP:VlrGrv[" + IntText(n) + "] " + RealText(r.tvp[n].VLRGRV);
    }
    t += " LOC:DEVENGADOS " + RealText(loc.DEVENGADOS) + " LOC:SUBTOTAL " + RealText(loc.SUBTOTAL);
    r.Trace(t);
  }
  if (!(loc.VALOR > 0)) return;

  if (Ix == 8) {
    if (r.Tracing())
      r.Trace(" Valor despues del tope  " + RealText(loc.VALOR) + " LOC:TOPE " +
              RealText(loc.TOPE));
    if (loc.TOPE > 0 && !(loc.VALOR > loc.TOPE)) loc.VALOR = 0;
    // From here line 8's value replaces its movement sum, even when it is 0.
    r.ENCCPT = 1;
    if (r.Tracing())
      r.Trace(" Nuevo Valor " + RealText(loc.VALOR) + " LOC:TOPE " + RealText(loc.TOPE));
  }
  loc.BASE = loc.VALOR;
  if (!(loc.VALOR > 0)) return;

  std::string op = Upper(loc.OPERACION.trimmed());
  if (op.empty() || op == "*") {
    loc.VALOR = loc.VALOR * loc.FACTOR;
  } else if (op == "%") {
    loc.VALOR = (loc.FACTOR / 100) * loc.VALOR;
  } else if (op == "/") {
    loc.VALOR = loc.VALOR / loc.FACTOR;
  }
  loc.VALOR = RoundHalfAwayFromZero15(loc.VALOR);
  if (r.Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR) + " LOC:Factor " +
        RealText(loc.FACTOR) + " LOC:OPERACION ";
    t += loc.OPERACION.full();
    r.Trace(t);
  }
  if (!(loc.VALOR > 0)) return;
  // A running subtotal shown by the later lines' trace; the totals
  // replace it.
  if (Ix == 4) loc.SUBTOTAL = loc.DEVENGADOS + loc.VALOR;
  r.ENCCPT = 1;
}

}  // namespace

Real LineBase(const LineTable& tvp, int line) {
  auto g = [&](int n) { return tvp[n].VLRGRV; };
  switch (line) {
    case 4:
      return g(1) + g(2) + g(3);
    case 5:
      return g(1) + g(2) + g(3) + g(4);
    case 7:
      return g(6);
    case 8:
      return g(5) + g(7);
    case 10:
    case 12:
      return g(1) + g(2) + g(3) + g(4) + g(5) + g(6) + g(7);
    case 11:
      return g(10);
    default:
      return 0;
  }
}

Flow Total(RunState& r, ValuedLineSink line_valued) {
  Loc& loc = r.loc;
  if (r.Tracing()) r.Trace(" INICIA TOTAL_ ");
  for (r.Ix = 1; r.Ix <= LineTable::kLines; ++r.Ix) {
    const Long Ix = r.Ix;
    r.ENCCPT = 0;
    if (r.Tracing()) r.Trace(" *****INICIA CALCULOS PARA LINEA Ix# " + IntText(Ix));
    loc.VALOR = 0;
    loc.BASE = 0;
    Cptos(r);
    if (r.Tracing()) r.Trace(" Ix# " + IntText(Ix) + " ENCCPT# " + IntText(r.ENCCPT));
    TvpLine& line = r.tvp[Ix];
    if (r.ENCCPT == 1) line.VLRGRV = loc.VALOR;
    if (r.Tracing()) {
      std::string t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR) + " ENCCPT# " +
                      IntText(r.ENCCPT) + " TVP:VlrGrv[Ix#] " + RealText(line.VLRGRV) +
                      " TVP:AgrNGR[Ix#] ";
      t += line.AGRNGR.full();
      t += " TVP:AgrGrv[Ix#] ";
      t += line.AGRGRV.full();
      r.Trace(t);
    }
    loc.VALOR = line.VLRGRV;
    if (line_valued(r) == Flow::kEnded) return Flow::kEnded;
  }

  const InvoiceTotals totals = TotalsOfLines(r.tvp);
  loc.DEVENGADOS = totals.DEVENGADOS;
  loc.SUBTOTAL = totals.SUBTOTAL;
  loc.TOTALFACT = totals.TOTALFACT;
  loc.TOTALNETO = totals.TOTALNETO;
  if (r.Tracing()) {
    auto g = [&](int n) { return r.tvp[n].VLRGRV; };
    r.Trace(" LOC:TOTALNETO " + RealText(loc.TOTALNETO) + " LOC:TOTALFACT " +
            RealText(loc.TOTALFACT) + " TVP:VlrGrv[10] " + RealText(g(10)) + " TVP:VlrGrv[11] " +
            RealText(g(11)) + " TVP:VlrGrv[12] " + RealText(g(12)));
  }

  loc.LETRAS = TrimRight(r.host.O_LETRAS(TruncToInt64(loc.TOTALNETO)));
  // Two printed lines of 60 positions, split even inside a word; the second
  // starts where a 60-position cut of the words ends.
  std::string_view words = loc.LETRAS.full();
  r.LINMNT1 = TrimLeft(words);
  r.LINMNT2 = words.substr(CutPoint(words, 60));
  return Flow::kGoOn;
}

}  // namespace kvd27
