// Invoice format loading: the line table from the format rows, the
// concept descriptions with their factor, and the due date.
#include <algorithm>
#include <limits>
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

String<4>* Run::ConceptField(int line) {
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

namespace {
Long ClampToLong(std::int64_t v) {
  return static_cast<Long>(std::clamp<std::int64_t>(v, std::numeric_limits<Long>::min(),
                                                    std::numeric_limits<Long>::max()));
}
}  // namespace

Flow Run::FORMATO_() {
  Ix = 0;
  host_.O_CARGARCAD();
  if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
  tvp.Clear();

  std::string sql = "SELECT * FROM CRG WHERE CRG.INFORME =  ";
  sql += host_.FNSQLFMT(host_.lgj.INFORME.trimmed());
  sql += " ";
  sql += "ORDER BY CRG.RENGLON";
  loc.SQL = sql;
  if (Tracing()) Trace(std::string(" FILTRADO CRG ") + std::string(loc.SQL.trimmed()));
  if (!host_.SetSql(HostFile::CRG, loc.SQL.trimmed())) {
    if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
    platform_.Stop(host_.ErrorText() + " CRG " + host_.FileErrorText());
  }

  const CrgRecord& crg = host_.crg;
  while (host_.Next(HostFile::CRG)) {
    Ix = ClampToLong(TextToInt(crg.RENGLON.str()));
    // The table has only lines 1 to 13: other line numbers touch nothing.
    if (Ix > LineTable::kLines || Ix < 1) continue;
    TvpLine& line = tvp[Ix];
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
    if (Tracing()) {
      std::string t = "Ix# " + IntText(Ix) + " CUENTA ";
      t += line.CUENTA.full();
      t += " TIPO ";
      t += line.TIPO.full();
      t += " IND_NETO " + IntText(line.IND_NETO);
      Trace(t);
    }
    String<4>* code = ConceptField(Ix);
    if (code != nullptr && !code->blank()) {
      loc.CONCEPTOB = code->full();
      DESCFACTOR_();
    }
  }

  if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
  if (Ix <= 0) {
    Message("No se encontraron renglones del formato de facturacion", "", false);
    return ReturnRoutine();
  }

  loc.DIAS_VEN = ClampToLong(
      TextToInt(host_.VARCPTVGEN(loc.CONVENIO.str(), loc.CPTODIASV.full(), "LCV:Dias_Ven", 0)));
  // The due date counts from the run date, not from the invoice date.
  loc.FECHA_VEN = IntText(static_cast<std::int64_t>(platform_.Today()) + loc.DIAS_VEN);
  return CheckDatabase();
}

void Run::DESCFACTOR_() {
  CptvRecord& cptv = host_.cptv;
  cptv = CptvRecord{};
  cptv.CONVENIO = loc.CONVENIO.str();
  cptv.CONCEPTO = loc.CONCEPTOB.full();
  if (!host_.GetCPTV()) return;
  loc.FACTOR = TextToRealScaled(
      host_.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:factor", 0), 4);
  loc.OPERACION = host_.VARCPTVGEN(loc.CONVENIO.str(), cptv.CONCEPTO.str(), "LCV:OPERACION", 0);
  if (!(loc.FACTOR > 0)) return;
  std::string desc(host_.crg.DESCRIPCION.trimmed());
  std::string factor = RealText(loc.FACTOR);
  std::string t = "Ix# " + IntText(Ix) + " DESC " + desc + " " + factor + "%" + " LOC:CONVENIO ";
  t += loc.CONVENIO.str();
  t += " CPTV:Concepto ";
  t += cptv.CONCEPTO.str();
  Trace(t);
  if (ConceptField(Ix) != nullptr) tvp[Ix].DESCRI = desc + " " + factor + "%";
}

}  // namespace kvd27
