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
  if (TrimRight(Upper(glo.string)) == "GLOBAL") {
    if (glo.qcnv.empty()) {
      r.Message("Impresión de Facturas sin Convenios", "Revise", true);
      return r.ReturnRoutine();
    }
    loc.tipoimp = "G";
    const std::size_t n = glo.qcnv.size();
    for (std::size_t i = 0; i < n; ++i) {
      const QcnvEntry& q = glo.qcnv[i];
      loc.finmov = 0;
      SendMovementQuery(r, q.convenio.str(), q.ano.str(), q.mes.str(), q.prd.str());
      if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
      NextMovementRow(r);
      if (loc.finmov == 0) break;
    }
    return Flow::kGoOn;
  }

  loc.tipoimp = "I";
  std::string_view s = glo.string;
  std::size_t p1 = FindAfter(s, '&', 0);
  std::size_t p2 = FindAfter(s, '&', p1);
  std::size_t p3 = FindAfter(s, '&', p2);
  loc.convenio = TrimRight(s.substr(0, std::min(p1 - 1, s.size())));
  loc.ano = TrimRight(Sub(s, p1 + 1, 4));
  loc.mes = TrimRight(Sub(s, p2 + 1, 2));
  loc.prd = TrimRight(Sub(s, p3 + 1, 2));
  SendMovementQuery(r, loc.convenio.str(), loc.ano.str(), loc.mes.str(), loc.prd.str());
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  NextMovementRow(r);
  if (loc.finmov == 1) {
    r.Message("No existe movimiento ", "", false);
    return r.ReturnRoutine();
  }
  return InvoiceStepsAB(r);
}

Flow GlobalLoop(RunState& r) {
  Loc& loc = r.loc;
  Globals& glo = r.glo;
  // The host may end the queue while the run is in it (an operator who
  // stops the run): its size is read again before each entry.
  for (std::size_t i = 0; i < glo.qcnv.size(); ++i) {
    const QcnvEntry q = glo.qcnv[i];
    loc.finmov = 0;
    SendMovementQuery(r, q.convenio.str(), q.ano.str(), q.mes.str(), q.prd.str());
    if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
    loc.convenio = q.convenio.trimmed();
    NextMovementRow(r);
    if (loc.finmov == 1) continue;
    if (InvoiceStepsAB(r) == Flow::kEnded) return Flow::kEnded;
    if (r.period_left_out) continue;
    if (InvoiceStepsCF(r) == Flow::kEnded) return Flow::kEnded;
  }
  return Flow::kGoOn;
}

void SendMovementQuery(RunState& r, std::string_view convenio, std::string_view ano,
                       std::string_view mes, std::string_view prd) {
  Loc& loc = r.loc;
  Host& host = r.host;
  std::string sql = "SELECT * FROM MLC WHERE MLC.CONVENIO =  ";
  sql += host.Fnsqlfmt(TrimRight(convenio));
  sql += " AND ";
  sql += "MLC.ANO      =  ";
  sql += host.Fnsqlfmt(TrimRight(ano));
  sql += " AND ";
  sql += "MLC.MES      =  ";
  sql += host.Fnsqlfmt(TrimRight(mes));
  sql += " AND ";
  sql += "MLC.PERIODO  =  ";
  sql += host.Fnsqlfmt(TrimRight(prd));
  loc.sql = sql;
  std::string line = " FILTRADO MLC ";
  line += loc.sql.trimmed();
  r.Trace(line);
  // A database that cannot serve is not a refused request: the caller
  // ends the run with its cause.
  if (!host.SetSql(HostFile::kMlc, loc.sql.trimmed()) && host.Fault().ok()) {
    r.platform.Stop(host.ErrorText() + " " + host.FileErrorText());
  }
}

void NextMovementRow(RunState& r) {
  Loc& loc = r.loc;
  if (!r.host.Next(HostFile::kMlc)) loc.finmov = 1;
}

}  // namespace kvd27
