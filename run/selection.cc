// Run mode, agreement selection and the movement query of each agreement
// and period.
#include <string>

#include "run/run.h"

namespace kvd27 {

namespace {

// 1-based position of the first `c` after position `after`; a missing
// separator counts as a position past the end of the text.
std::size_t FindAfter(std::string_view s, char c, std::size_t after) {
  std::size_t from = after;  // 0-based index of the character after `after`
  if (from > s.size()) return s.size() + 1;
  std::size_t p = s.find(c, from);
  return p == std::string_view::npos ? s.size() + 1 : p + 1;
}

// `count` characters from 1-based position `pos`; nothing past the end.
std::string_view Sub(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos < 1 || pos > s.size()) return {};
  return s.substr(pos - 1, count);
}

}  // namespace

Flow DecideMode(RunState& r) {
  Loc& loc = r.loc;
  Globals& glo = r.glo;
  if (TrimRight(Upper(glo.STRING)) == "GLOBAL") {
    if (glo.QCNV.empty()) {
      r.Message("Impresión de Facturas sin Convenios", "Revise", true);
      return r.ReturnRoutine();
    }
    loc.TIPOIMP = "G";
    const std::size_t n = glo.QCNV.size();
    for (std::size_t i = 0; i < n; ++i) {
      const QcnvEntry& q = glo.QCNV[i];
      loc.FINMOV = 0;
      SendMovementQuery(r, q.CONVENIO.str(), q.ANO.str(), q.MES.str(), q.PRD.str());
      if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
      NextMovementRow(r);
      if (loc.FINMOV == 0) break;
    }
    return Flow::kGoOn;
  }

  loc.TIPOIMP = "I";
  std::string_view s = glo.STRING;
  std::size_t p1 = FindAfter(s, '&', 0);
  std::size_t p2 = FindAfter(s, '&', p1);
  std::size_t p3 = FindAfter(s, '&', p2);
  loc.CONVENIO = TrimRight(s.substr(0, std::min(p1 - 1, s.size())));
  loc.ANO = TrimRight(Sub(s, p1 + 1, 4));
  loc.MES = TrimRight(Sub(s, p2 + 1, 2));
  loc.PRD = TrimRight(Sub(s, p3 + 1, 2));
  SendMovementQuery(r, loc.CONVENIO.str(), loc.ANO.str(), loc.MES.str(), loc.PRD.str());
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  NextMovementRow(r);
  if (loc.FINMOV == 1) {
    r.Message("No existe movimiento ", "", false);
    return r.ReturnRoutine();
  }
  return InvoiceStepsAB(r);
}

Flow GlobalLoop(RunState& r) {
  Loc& loc = r.loc;
  Globals& glo = r.glo;
  const std::size_t n = glo.QCNV.size();
  for (std::size_t i = 0; i < n; ++i) {
    const QcnvEntry q = glo.QCNV[i];
    loc.FINMOV = 0;
    SendMovementQuery(r, q.CONVENIO.str(), q.ANO.str(), q.MES.str(), q.PRD.str());
    if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
    loc.CONVENIO = q.CONVENIO.trimmed();
    NextMovementRow(r);
    if (loc.FINMOV == 1) continue;
    if (InvoiceStepsAB(r) == Flow::kEnded) return Flow::kEnded;
    if (InvoiceStepsCF(r) == Flow::kEnded) return Flow::kEnded;
  }
  return Flow::kGoOn;
}

void SendMovementQuery(RunState& r, std::string_view convenio, std::string_view ano,
                       std::string_view mes, std::string_view prd) {
  Loc& loc = r.loc;
  Host& host = r.host;
  std::string sql = "SELECT * FROM MLC WHERE MLC.CONVENIO =  ";
  sql += host.FNSQLFMT(TrimRight(convenio));
  sql += " AND ";
  sql += "MLC.ANO      =  ";
  sql += host.FNSQLFMT(TrimRight(ano));
  sql += " AND ";
  sql += "MLC.MES      =  ";
  sql += host.FNSQLFMT(TrimRight(mes));
  sql += " AND ";
  sql += "MLC.PERIODO  =  ";
  sql += host.FNSQLFMT(TrimRight(prd));
  loc.SQL = sql;
  std::string line = " FILTRADO MLC ";
  line += loc.SQL.trimmed();
  r.Trace(line);
  // A database that cannot serve is not a refused request: the caller
  // ends the run with its cause.
  if (!host.SetSql(HostFile::MLC, loc.SQL.trimmed()) && host.Fault().ok()) {
    r.platform.Stop(host.ErrorText() + " " + host.FileErrorText());
  }
}

void NextMovementRow(RunState& r) {
  Loc& loc = r.loc;
  if (!r.host.Next(HostFile::MLC)) loc.FINMOV = 1;
}

}  // namespace kvd27
