// Invoice format loading: the line table from the format rows, the
// concept descriptions with their factor, and the due date.
#include <algorithm>
#include <limits>
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

namespace {

// Limits a 64-bit value to what Long holds instead of letting it wrap, so a huge line number
// cannot turn into a valid one between 1 and 13.
Long ClampToLong(std::int64_t v) {
  return static_cast<Long>(std::clamp<std::int64_t>(v, std::numeric_limits<Long>::min(),
                                                    std::numeric_limits<Long>::max()));
}

// DESCFACTOR_: a concept line's description carries its factor.
void Descfactor(RunState& r) {
  Loc& loc = r.loc;
  // Looks up the concept in loc.conceptob, which the caller must have set. Without a factor above
  // zero the description stays as the format row gave it.
  if (!ReadConceptFactor(r)) return;
  if (!(loc.factor > 0)) return;
  std::string desc(r.host.crg.descripcion.trimmed());
  std::string factor = RealText(loc.factor);
  std::string t = "Ix# " + IntText(r.ix) + " DESC " + desc + " " + factor + "%" + " LOC:CONVENIO ";
  t += loc.convenio.str();
  t += " CPTV:Concepto ";
  t += r.host.cptv.concepto.str();
  r.Trace(t);
  if (ConceptField(loc, r.ix) != nullptr) r.tvp[r.ix].descri = desc + " " + factor + "%";
}

}  // namespace

// Loads the sign table first, then fills the line table row by row, and last works out the due
// date. A host fault ends the run at the checks between these steps.
Flow Formato(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  r.ix = 0;
  host.OCargarcad();
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  r.tvp.Clear();
  // The groups are about to change. Clearing this makes the next movement go through PrepareFeeds,
  // which rebuilds the feeds if groups or signs differ.
  r.feeds.checked = false;

  std::string sql = "SELECT * FROM CRG WHERE CRG.INFORME =  ";
  sql += host.Fnsqlfmt(host.lgj.informe.trimmed());
  sql += " ";
  sql += "ORDER BY CRG.RENGLON";
  loc.sql = sql;
  if (r.Tracing()) r.Trace(std::string(" FILTRADO CRG ") + std::string(loc.sql.trimmed()));
  if (!host.SetSql(HostFile::kCrg, loc.sql.trimmed())) {
    if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
    r.platform.Stop(host.ErrorText() + " CRG " + host.FileErrorText());
  }

  const CrgRecord& crg = host.crg;
  while (host.Next(HostFile::kCrg)) {
    r.ix = ClampToLong(TextToInt(crg.renglon.str()));
    // The table has only lines 1 to 13: other line numbers touch nothing.
    if (r.ix > LineTable::kLines || r.ix < 1) continue;
    TvpLine& line = r.tvp[r.ix];
    line.agrngr = crg.agrngr.str();
    line.agrgrv = crg.agrgrv.str();
    line.descri = crg.descripcion.str();
    line.cuenta = crg.cuenta.trimmed();
    line.ind_neto = crg.ind_neto;
    // Upper case lets "db" count as "DB". Other values leave tipo as it was.
    std::string nature = Upper(crg.naturaleza.trimmed());
    if (nature == "DB") {
      line.tipo = "1";
    } else if (nature == "CR") {
      line.tipo = "2";
    }
    if (r.Tracing()) {
      std::string t = "Ix# " + IntText(r.ix) + " CUENTA ";
      t += line.cuenta.full();
      t += " TIPO ";
      t += line.tipo.full();
      t += " IND_NETO " + IntText(line.ind_neto);
      r.Trace(t);
    }
    String<4>* code = ConceptField(loc, r.ix);
    // This comes after the plain description is stored, because Descfactor replaces it with the
    // one that carries the factor.
    if (code != nullptr && !code->blank()) {
      loc.conceptob = code->full();
      Descfactor(r);
    }
  }

  // A failed read also ends the loop, so the fault is tested before an empty result is taken for a
  // format without lines.
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  if (r.ix <= 0) {
    r.Message("No se encontraron renglones del formato de facturacion", "", false);
    return r.ReturnRoutine();
  }

  loc.dias_ven = ClampToLong(
      TextToInt(host.Varcptvgen(loc.convenio.str(), loc.cptodiasv.full(), "LCV:Dias_Ven", 0)));
  // The due date counts from the run date, not from the invoice date.
  loc.fecha_ven = IntText(static_cast<std::int64_t>(r.platform.Today()) + loc.dias_ven);
  return r.CheckFault();
}

}  // namespace kvd27
