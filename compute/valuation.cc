// Line valuation and totals: concept lines valued from the lines above
// them, the line-8 threshold, the invoice totals and the net amount in
// words.
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

Real Run::LineBase(int line) const {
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

void Run::TraceConceptCodes(std::string* t) const {
  const std::pair<const char*, const String<4>*> codes[] = {
      {" Loc:CPTO4 ", &loc.CPTO4},   {" Loc:CPTO5 ", &loc.CPTO5},  {" Loc:CPTO7 ", &loc.CPTO7},
      {" Loc:CPTO8 ", &loc.CPTO8},   {" Loc:CPTO9 ", &loc.CPTO9},  {" Loc:CPTO10 ", &loc.CPTO10},
      {" Loc:CPTO11 ", &loc.CPTO11}, {" Loc:CPTO12 ", &loc.CPTO12}};
  for (const auto& [label, code] : codes) {
    *t += label;
    *t += code->full();
  }
}

Flow Run::TOTAL_() {
  if (Tracing()) Trace(" INICIA TOTAL_ ");
  for (Ix = 1; Ix <= LineTable::kLines; ++Ix) {
    ENCCPT = 0;
    if (Tracing()) Trace(" *****INICIA CALCULOS PARA LINEA Ix# " + IntText(Ix));
    loc.VALOR = 0;
    loc.BASE = 0;
    CPTOS_();
    if (Tracing()) Trace(" Ix# " + IntText(Ix) + " ENCCPT# " + IntText(ENCCPT));
    TvpLine& line = tvp[Ix];
    if (ENCCPT == 1) line.VLRGRV = loc.VALOR;
    if (Tracing()) {
      std::string t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR) + " ENCCPT# " +
                      IntText(ENCCPT) + " TVP:VlrGrv[Ix#] " + RealText(line.VLRGRV) +
                      " TVP:AgrNGR[Ix#] ";
      t += line.AGRNGR.full();
      t += " TVP:AgrGrv[Ix#] ";
      t += line.AGRGRV.full();
      Trace(t);
    }
    loc.VALOR = line.VLRGRV;
    // A record valued from a read that failed is not written.
    if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
    if (WriteAccountingLine() == Flow::kEnded) return Flow::kEnded;
  }

  auto g = [&](int n) { return tvp[n].VLRGRV; };
  loc.DEVENGADOS = g(1) + g(2) + g(3);
  loc.SUBTOTAL = loc.DEVENGADOS + g(4);
  loc.TOTALFACT = loc.SUBTOTAL + g(5) + g(6) + g(7) + g(8) - g(9);
  loc.TOTALNETO = loc.TOTALFACT + g(10) - g(11) - g(12);
  if (Tracing())
    Trace(" LOC:TOTALNETO " + RealText(loc.TOTALNETO) + " LOC:TOTALFACT " +
          RealText(loc.TOTALFACT) + " TVP:VlrGrv[10] " + RealText(g(10)) + " TVP:VlrGrv[11] " +
          RealText(g(11)) + " TVP:VlrGrv[12] " + RealText(g(12)));

  loc.LETRAS = TrimRight(host_.O_LETRAS(TruncToInt64(loc.TOTALNETO)));
  // Two printed lines of 60 positions, split even inside a word; the second
  // starts where a 60-position cut of the words ends.
  std::string_view words = loc.LETRAS.full();
  LINMNT1 = TrimLeft(words);
  LINMNT2 = words.substr(CutPoint(words, 60));
  return Flow::kGoOn;
}

void Run::CPTOS_() {
  ENCCPT = 0;
  loc.VALOR = 0;
  if (Tracing())
    Trace(" Ix# " + IntText(Ix) + " CPTOS_ ENCCPT# " + IntText(ENCCPT) + " LOC:valor " +
          RealText(loc.VALOR));
  if (Ix >= 13) return;
  std::string t;
  if (Tracing()) {
    t = " CPTOS_ Ix# " + IntText(Ix);
    TraceConceptCodes(&t);
    Trace(t);
  }
  String<4>* code = ConceptField(Ix);
  if (code == nullptr || code->blank()) return;
  loc.CONCEPTOB = code->full();
  if (Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:CONCEPTOB ";
    t += loc.CONCEPTOB.full();
    TraceConceptCodes(&t);
    Trace(t);
  }

  CptvRecord& cptv = host_.cptv;
  cptv = CptvRecord{};
  cptv.CONVENIO = loc.CONVENIO.str();
  cptv.CONCEPTO = loc.CONCEPTOB.full();
  if (!host_.GetCPTV()) return;
  loc.FACTOR = TextToRealScaled(
      host_.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:factor", 0), 4);
  loc.OPERACION = host_.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:OPERACION", 0);
  if (!(loc.FACTOR > 0)) return;

  loc.VALOR = LineBase(Ix);
  if (Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR);
    for (int n = 1; n <= 12; ++n) {
      t += " TVP:VlrGrv[" + IntText(n) + "] " + RealText(tvp[n].VLRGRV);
    }
    t += " LOC:DEVENGADOS " + RealText(loc.DEVENGADOS) + " LOC:SUBTOTAL " + RealText(loc.SUBTOTAL);
    Trace(t);
  }
  if (!(loc.VALOR > 0)) return;

  if (Ix == 8) {
    if (Tracing())
      Trace(" Valor despues del tope  " + RealText(loc.VALOR) + " LOC:TOPE " + RealText(loc.TOPE));
    if (loc.TOPE > 0 && !(loc.VALOR > loc.TOPE)) loc.VALOR = 0;
    // From here line 8's value replaces its movement sum, even when it is 0.
    ENCCPT = 1;
    if (Tracing()) Trace(" Nuevo Valor " + RealText(loc.VALOR) + " LOC:TOPE " + RealText(loc.TOPE));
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
  if (Tracing()) {
    t = " Ix# " + IntText(Ix) + " LOC:valor " + RealText(loc.VALOR) + " LOC:Factor " +
        RealText(loc.FACTOR) + " LOC:OPERACION ";
    t += loc.OPERACION.full();
    Trace(t);
  }
  if (!(loc.VALOR > 0)) return;
  // A running subtotal shown by the later lines' trace; the totals
  // replace it.
  if (Ix == 4) loc.SUBTOTAL = loc.DEVENGADOS + loc.VALOR;
  ENCCPT = 1;
}

}  // namespace kvd27
