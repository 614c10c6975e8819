// Line valuation and totals: concept lines valued from the lines above
// them, the line-8 threshold, the invoice totals and the net amount in
// words.
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

WordLines SplitWords(std::string_view words, std::size_t width) {
  words = TrimRight(TrimLeft(words));
  // The end of the last whole word within the width; a first word wider
  // than the line is cut where the line ends.
  std::size_t end = 0;
  const std::size_t limit = CutPoint(words, width);
  if (limit == words.size()) {
    end = limit;
  } else {
    for (std::size_t i = 1; i <= limit; ++i) {
      if (words[i] == ' ' && words[i - 1] != ' ') end = i;
    }
    if (end == 0) end = limit;
  }
  return {std::string(words.substr(0, end)), std::string(TrimLeft(words.substr(end)))};
}

namespace {

void TraceConceptCodes(const Loc& loc, std::string* t) {
  const std::pair<const char*, const String<4>*> codes[] = {
      {" Loc:CPTO4 ", &loc.cpto4},   {" Loc:CPTO5 ", &loc.cpto5},  {" Loc:CPTO7 ", &loc.cpto7},
      {" Loc:CPTO8 ", &loc.cpto8},   {" Loc:CPTO9 ", &loc.cpto9},  {" Loc:CPTO10 ", &loc.cpto10},
      {" Loc:CPTO11 ", &loc.cpto11}, {" Loc:CPTO12 ", &loc.cpto12}};
  for (const auto& [label, code] : codes) {
    *t += label;
    *t += code->full();
  }
}

// CPTOS_: the value of line Ix from its concept, in LOC:VALOR, with
// ENCCPT# 1 when the line takes it.
void Cptos(RunState& r) {
  Loc& loc = r.loc;
  const Long ix = r.ix;
  r.enccpt = 0;
  loc.valor = 0;
  if (r.Tracing())
    r.Trace(" Ix# " + IntText(ix) + " CPTOS_ ENCCPT# " + IntText(r.enccpt) + " LOC:valor " +
            RealText(loc.valor));
  if (ix >= 13) return;
  std::string t;
  if (r.Tracing()) {
    t = " CPTOS_ Ix# " + IntText(ix);
    TraceConceptCodes(loc, &t);
    r.Trace(t);
  }
  String<4>* code = ConceptField(loc, ix);
  if (code == nullptr || code->blank()) return;
  loc.conceptob = code->full();
  if (r.Tracing()) {
    t = " Ix# " + IntText(ix) + " LOC:CONCEPTOB ";
    t += loc.conceptob.full();
    TraceConceptCodes(loc, &t);
    r.Trace(t);
  }

  if (!ReadConceptFactor(r)) return;
  if (!(loc.factor > 0)) return;

  loc.valor = LineBase(r.tvp, ix);
  if (r.Tracing()) {
    t = " Ix# " + IntText(ix) + " LOC:valor " + RealText(loc.valor);
    for (int n = 1; n <= 12; ++n) {
      t += " TVP:VlrGrv[" + IntText(n) + "] " + RealText(r.tvp[n].vlrgrv);
    }
    t += " LOC:DEVENGADOS " + RealText(loc.devengados) + " LOC:SUBTOTAL " + RealText(loc.subtotal);
    r.Trace(t);
  }
  if (!(loc.valor > 0)) return;

  if (ix == 8) {
    if (r.Tracing())
      r.Trace(" Valor despues del tope  " + RealText(loc.valor) + " LOC:TOPE " +
              RealText(loc.tope));
    if (loc.tope > 0 && !(loc.valor > loc.tope)) loc.valor = 0;
    // From here line 8's value replaces its movement sum, even when it is 0.
    r.enccpt = 1;
    if (r.Tracing())
      r.Trace(" Nuevo Valor " + RealText(loc.valor) + " LOC:TOPE " + RealText(loc.tope));
  }
  loc.base = loc.valor;
  if (!(loc.valor > 0)) return;

  std::string op = Upper(loc.operacion.trimmed());
  if (op.empty() || op == "*") {
    loc.valor = loc.valor * loc.factor;
  } else if (op == "%") {
    loc.valor = (loc.factor / 100) * loc.valor;
  } else if (op == "/") {
    loc.valor = loc.valor / loc.factor;
  }
  loc.valor = RoundHalfAwayFromZero15(loc.valor);
  if (r.Tracing()) {
    t = " Ix# " + IntText(ix) + " LOC:valor " + RealText(loc.valor) + " LOC:Factor " +
        RealText(loc.factor) + " LOC:OPERACION ";
    t += loc.operacion.full();
    r.Trace(t);
  }
  if (!(loc.valor > 0)) return;
  // A running subtotal shown by the later lines' trace; the totals
  // replace it.
  if (ix == 4) loc.subtotal = loc.devengados + loc.valor;
  r.enccpt = 1;
}

// The amounts of line Ix as it has been valued: its two columns and the
// base of its concept.
Flow CheckLine(RunState& r) {
  const TvpLine& line = r.tvp[r.ix];
  const std::string what = "Línea " + IntText(r.ix);
  if (r.CheckAmount(line.vlrgrv, what) == Flow::kEnded) return Flow::kEnded;
  if (r.CheckAmount(line.vlrngr, what + ", primera columna") == Flow::kEnded) return Flow::kEnded;
  return r.CheckAmount(r.loc.base, what + ", base");
}

}  // namespace

Real LineBase(const LineTable& tvp, int line) {
  auto g = [&](int n) { return tvp[n].vlrgrv; };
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
  for (r.ix = 1; r.ix <= LineTable::kLines; ++r.ix) {
    const Long ix = r.ix;
    r.enccpt = 0;
    if (r.Tracing()) r.Trace(" *****INICIA CALCULOS PARA LINEA Ix# " + IntText(ix));
    loc.valor = 0;
    loc.base = 0;
    Cptos(r);
    if (r.Tracing()) r.Trace(" Ix# " + IntText(ix) + " ENCCPT# " + IntText(r.enccpt));
    TvpLine& line = r.tvp[ix];
    if (r.enccpt == 1) line.vlrgrv = loc.valor;
    if (r.Tracing()) {
      std::string t = " Ix# " + IntText(ix) + " LOC:valor " + RealText(loc.valor) + " ENCCPT# " +
                      IntText(r.enccpt) + " TVP:VlrGrv[Ix#] " + RealText(line.vlrgrv) +
                      " TVP:AgrNGR[Ix#] ";
      t += line.agrngr.full();
      t += " TVP:AgrGrv[Ix#] ";
      t += line.agrgrv.full();
      r.Trace(t);
    }
    loc.valor = line.vlrgrv;
    if (CheckLine(r) == Flow::kEnded) return Flow::kEnded;
    if (line_valued(r) == Flow::kEnded) return Flow::kEnded;
  }

  const InvoiceTotals totals = TotalsOfLines(r.tvp);
  loc.devengados = totals.devengados;
  loc.subtotal = totals.subtotal;
  loc.totalfact = totals.totalfact;
  loc.totalneto = totals.totalneto;
  const std::pair<const char*, Real> sums[] = {{"Total devengados", totals.devengados},
                                               {"Subtotal", totals.subtotal},
                                               {"Total factura", totals.totalfact},
                                               {"Total neto", totals.totalneto}};
  for (const auto& [what, sum] : sums) {
    if (r.CheckAmount(sum, what) == Flow::kEnded) return Flow::kEnded;
  }
  if (r.Tracing()) {
    auto g = [&](int n) { return r.tvp[n].vlrgrv; };
    r.Trace(" LOC:TOTALNETO " + RealText(loc.totalneto) + " LOC:TOTALFACT " +
            RealText(loc.totalfact) + " TVP:VlrGrv[10] " + RealText(g(10)) + " TVP:VlrGrv[11] " +
            RealText(g(11)) + " TVP:VlrGrv[12] " + RealText(g(12)));
  }

  // The words spell the figure printed beside them: the net rounded to a
  // whole number half away from zero, as its picture rounds it.
  loc.letras = TrimRight(r.host.OLetras(TruncToInt64(RoundHalfAwayFromZero15(loc.totalneto))));
  const WordLines lines = SplitWords(loc.letras.trimmed(), 60);
  r.linmnt1 = lines.first;
  r.linmnt2 = lines.second;
  if (CharCount(lines.second) > 60) {
    const MlcRecord& mlc = r.host.mlc;
    r.host.Warning("Convenio " + std::string(TrimRight(mlc.convenio.str())) + " periodo " +
                   std::string(mlc.ano.str()) + "/" + std::string(mlc.mes.str()) + "/" +
                   std::string(mlc.periodo.str()) +
                   ": el valor en letras no cabe en dos líneas de 60 caracteres; no se imprime \"" +
                   std::string(std::string_view(lines.second).substr(CutPoint(lines.second, 60))) +
                   "\"");
  }
  return Flow::kGoOn;
}

}  // namespace kvd27
