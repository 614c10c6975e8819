// Invoice format loading: the line table from the format rows, the
// concept descriptions with their factor, and the due date.
#include <algorithm>
#include <limits>
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

namespace {

Long ClampToLong(std::int64_t v) {
  return static_cast<Long>(std::clamp<std::int64_t>(v, std::numeric_limits<Long>::min(),
                                                    std::numeric_limits<Long>::max()));
}

// DESCFACTOR_: a concept line's description carries its factor.
void DescFactor(RunState& r) {
  Loc& loc = r.loc;
  if (!ReadConceptFactor(r)) return;
  if (!(loc.FACTOR > 0)) return;
  std::string desc(r.host.crg.DESCRIPCION.trimmed());
  std::string factor = RealText(loc.FACTOR);
  std::string t = "Ix# " + IntText(r.Ix) + " DESC " + desc + " " + factor + "%" + " LOC:CONVENIO ";
  t += loc.CONVENIO.str();
  t += " CPTV:Concepto ";
  t += r.host.cptv.CONCEPTO.str();
  r.Trace(t);
  if (ConceptField(loc, r.Ix) != nullptr) r.tvp[r.Ix].DESCRI = desc + " " + factor + "%";
}

}  // namespace

Flow Formato(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  r.Ix = 0;
  host.O_CARGARCAD();
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  r.tvp.Clear();

  std::string sql = "SELECT * FROM CRG WHERE CRG.INFORME =  ";
  sql += host.FNSQLFMT(host.lgj.INFORME.trimmed());
  sql += " ";
  sql += "ORDER BY CRG.RENGLON";
  loc.SQL = sql;
  if (r.Tracing()) r.Trace(std::string(" FILTRADO CRG ") + std::string(loc.SQL.trimmed()));
  if (!host.SetSql(HostFile::CRG, loc.SQL.trimmed())) {
    if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
    r.platform.Stop(host.ErrorText() + " CRG " + host.FileErrorText());
  }

  const CrgRecord& crg = host.crg;
  while (host.Next(HostFile::CRG)) {
    r.Ix = ClampToLong(TextToInt(crg.RENGLON.str()));
    // The table has only lines 1 to 13: other line numbers touch nothing.
    if (r.Ix > LineTable::kLines || r.Ix < 1) continue;
    TvpLine& line = r.tvp[r.Ix];
    line.AGRNGR = crg.AGRNGR.str();
    line.AGRGRV = crg.AGRGRV.str();
    line.DESCRI = crg.DESCRIPCION.str();
    line.CUENTA = crg.CUENTA.trimmed();
    line.IND_NETO = crg.IND_NETO;
    std::string nature = Upper(crg.NATURALEZA.trimmed());
    if (nature == "DB") {
      line.TIPO = "1";
    } else if (nature == "CR") {
      line.TIPO = "2";
    }
    if (r.Tracing()) {
      std::string t = "Ix# " + IntText(r.Ix) + " CUENTA ";
      t += line.CUENTA.full();
      t += " TIPO ";
      t += line.TIPO.full();
      t += " IND_NETO " + IntText(line.IND_NETO);
      r.Trace(t);
    }
    String<4>* code = ConceptField(loc, r.Ix);
    if (code != nullptr && !code->blank()) {
      loc.CONCEPTOB = code->full();
      DescFactor(r);
    }
  }

  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  if (r.Ix <= 0) {
    r.Message("No se encontraron renglones del formato de facturacion", "", false);
    return r.ReturnRoutine();
  }

  loc.DIAS_VEN = ClampToLong(
      TextToInt(host.VARCPTVGEN(loc.CONVENIO.str(), loc.CPTODIASV.full(), "LCV:Dias_Ven", 0)));
  // The due date counts from the run date, not from the invoice date.
  loc.FECHA_VEN = IntText(static_cast<std::int64_t>(r.platform.Today()) + loc.DIAS_VEN);
  return r.CheckFault();
}

}  // namespace kvd27
