// What the registrations kept, read back for the commands that list and
// reprint invoices: the registered invoices with their clients and net
// totals, the kept pages, the periods still to bill and the trace lines.
// They only read.
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "base/messages.h"
#include "db/database.h"
#include "host/invoice_key.h"
#include "host/local/local_host.h"

namespace kvd27 {

namespace {

// Whether `table` exists: the ledger's tables come with the first invoice
// registered after they were added.
Status HasTable(Database& db, const std::string& table, bool* has) {
  std::unique_ptr<Statement> s;
  const bool sqlite = db.Backend() == "sqlite";
  // Both texts take the name as their one parameter and give one row holding 1 or 0: to_regclass
  // is null for an unknown name, and the cast turns the test into a number.
  const std::string sql = sqlite ? "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                                   "name = ?"
                                 : "SELECT (to_regclass(CAST(? AS TEXT)) IS NOT NULL)::int";
  if (Status prepared = db.Prepare(sql, &s); !prepared.ok()) return prepared;
  std::string name = table;
  // PostgreSQL keeps unquoted names in lower case, so KVD27_PAGINA is asked for as kvd27_pagina.
  if (!sqlite) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  s->BindText(1, name);
  // A missing table still gives a row, so anything else here is a failure. *has is then left as it
  // was.
  if (s->Step() != Statement::StepResult::kRow) return s->status();
  *has = s->ColumnInt(0) == 1;
  return Status::Ok();
}

// The whole text between the blanks must be a number: " 07 " gives 7, while "", "7a" and a value
// too big for 64 bits give false. *n may be written even then ("7a" leaves 7 in it), so it counts
// only when the result is true.
bool ToNumber(std::string_view text, std::int64_t* n) {
  text = TrimRight(TrimLeft(text));
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// COMPANY#AGREEMENT#YYYY#MM#PP; an agreement may hold "#" itself.
void SplitKey(RegisteredInvoice* r) {
  const std::string& k = r->key;
  const std::size_t first = k.find('#');
  // The company ends at the first "#", but the last three parts are found from the right, which
  // leaves any "#" in between to the agreement. "01#A#B#2024#03#02" gives company 01, agreement
  // A#B, year 2024, month 03 and period 02.
  std::size_t p3 = k.rfind('#');
  // A separator at position 0 has nothing before it, and 0 - 1 would wrap round and search the
  // whole key again. npos is passed on, so a key with too few separators ends with p1 at npos.
  std::size_t p2 = p3 == 0 || p3 == std::string::npos ? std::string::npos : k.rfind('#', p3 - 1);
  std::size_t p1 = p2 == 0 || p2 == std::string::npos ? std::string::npos : k.rfind('#', p2 - 1);
  // A key with fewer than three separators goes whole into the agreement and the other parts stay
  // empty, so the invoice can still be listed.
  if (first == std::string::npos || p1 == std::string::npos || p1 < first) {
    r->agreement = k;
    return;
  }
  r->company = k.substr(0, first);
  r->agreement = k.substr(first + 1, p1 - first - 1);
  r->year = k.substr(p1 + 1, p2 - p1 - 1);
  r->month = k.substr(p2 + 1, p3 - p2 - 1);
  r->period = k.substr(p3 + 1);
}

// Whether a period's year, month and period are the filter's (the filter's
// blank parts take any). Numbers compare as numbers: "1" is "01".
bool SamePart(std::string_view wanted, std::string_view have) {
  if (wanted.empty()) return true;
  std::int64_t a = 0, b = 0;
  // When either side is not a number, both are compared as texts without their trailing blanks.
  if (ToNumber(wanted, &a) && ToNumber(have, &b)) return a == b;
  return TrimRight(wanted) == TrimRight(have);
}

// The agreement is compared as text, so "1" is not "01" here, unlike the other three parts. Only
// the row's side is trimmed: the filter's agreement must come without trailing blanks.
bool Takes(const InvoiceFilter& f, std::string_view agreement, std::string_view year,
           std::string_view month, std::string_view period) {
  return (f.agreement.empty() || TrimRight(agreement) == f.agreement) && SamePart(f.year, year) &&
         SamePart(f.month, month) && SamePart(f.period, period);
}

}  // namespace

Status LoadKeptPages(Database& db, std::int64_t first, std::int64_t last,
                     std::vector<KeptPage>* out) {
  const std::string_view kWhat = Tr("cannot read the kept pages (KVD27_PAGINA): ");
  out->clear();
  bool has = false;
  if (Status checked = HasTable(db, "KVD27_PAGINA", &has); !checked.ok()) {
    return checked.WithContext(kWhat);
  }
  // A database that has kept no page yet gives an empty list, not an error.
  if (!has) return Status::Ok();
  std::unique_ptr<Statement> s;
  // The layout's text comes from KVD27_DISENO through the page's DISENO. The order by P.ID within
  // a number puts the page kept first ahead of later ones, which the loop relies on.
  if (Status prepared =
          db.Prepare("SELECT P.CONSECUTIVO, D.TEXTO, P.TEXTOS FROM KVD27_PAGINA P "
                     "JOIN KVD27_DISENO D ON D.CLAVE = P.DISENO "
                     "WHERE P.CONSECUTIVO BETWEEN ? AND ? ORDER BY P.CONSECUTIVO, P.ID",
                     &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  s->BindInt(1, first);
  s->BindInt(2, last);
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    const std::int64_t number = s->ColumnInt(0);
    // Rows of one number come together, so looking at the last page taken is enough to find a
    // repeat.
    if (!out->empty() && out->back().number == number) continue;  // the first kept counts
    out->push_back({number, std::string(s->ColumnText(1)), std::string(s->ColumnText(2))});
  }
  if (r != Statement::StepResult::kDone) return s->status().WithContext(kWhat);
  return Status::Ok();
}

Status ListRegisteredInvoices(Database& db, const InvoiceFilter& filter,
                              std::vector<RegisteredInvoice>* out) {
  const std::string_view kWhat = Tr("cannot read the registered invoices (FCT): ");
  out->clear();
  // The net totals are read ahead into a map and not joined to FCT: a number with several pages
  // does not repeat its invoice, and a database without the table still lists its invoices.
  std::unordered_map<std::int64_t, double> nets;
  bool has = false;
  if (Status checked = HasTable(db, "KVD27_PAGINA", &has); !checked.ok()) {
    return checked.WithContext(kWhat);
  }
  std::unique_ptr<Statement> s;
  if (has) {
    if (Status prepared = db.Prepare("SELECT CONSECUTIVO, NETO FROM KVD27_PAGINA ORDER BY ID", &s);
        !prepared.ok()) {
      return prepared.WithContext(kWhat);
    }
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      // emplace leaves an existing entry alone, so with the rows in ID order the first page's
      // total stands, the same page LoadKeptPages gives.
      nets.emplace(s->ColumnInt(0), s->ColumnReal(1));
    }
    if (r != Statement::StepResult::kDone) return s->status().WithContext(kWhat);
  }
  // The left join keeps an invoice whose NIT has no row in PRO.
  if (Status prepared =
          db.Prepare("SELECT F.N_FACTURA, F.FECHA, F.CNSFCT, F.NIT, P.NOMBRE FROM FCT F "
                     "LEFT JOIN PRO P ON P.NIT = F.NIT ORDER BY F.ID",
                     &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    RegisteredInvoice i;
    if (!ToNumber(s->ColumnText(0), &i.number)) continue;  // not one of the run's
    // Both ends of the range are included. The test comes before the key is split, as it needs
    // only the number.
    if (i.number < filter.first || i.number > filter.last) continue;
    i.date = s->ColumnInt(1);
    i.key = std::string(s->ColumnText(2));
    SplitKey(&i);
    if (!Takes(filter, i.agreement, i.year, i.month, i.period)) continue;
    i.nit = std::string(s->ColumnText(3));
    i.name = std::string(s->ColumnText(4));
    // has_net tells an invoice without a kept page from one whose total is really 0.
    if (auto net = nets.find(i.number); net != nets.end()) {
      i.has_net = true;
      i.net = net->second;
    }
    out->push_back(std::move(i));
  }
  if (r != Statement::StepResult::kDone) return s->status().WithContext(kWhat);
  // The query gives registration order. Sorting on the parsed number puts 9 before 10, and the
  // stable sort leaves equal numbers in the order they were registered.
  std::stable_sort(
      out->begin(), out->end(),
      [](const RegisteredInvoice& a, const RegisteredInvoice& b) { return a.number < b.number; });
  return Status::Ok();
}

Status ListPendingPeriods(Database& db, const std::string& cia, const InvoiceFilter& filter,
                          std::vector<PendingPeriod>* out) {
  const std::string_view kWhat = Tr("cannot read the periods to bill: ");
  out->clear();
  AgreementQueue queue;
  if (Status loaded = LoadPeriodQueue(db, &queue); !loaded.ok()) {
    return loaded.WithContext(kWhat);
  }
  std::vector<PendingPeriod> periods;
  std::vector<std::string> keys;
  for (const QcnvEntry& q : queue) {
    // The filter is applied before any key is built, so only the periods asked for are looked up
    // among the invoices.
    if (!Takes(filter, q.convenio.trimmed(), q.ano.trimmed(), q.mes.trimmed(), q.prd.trimmed())) {
      continue;
    }
    PendingPeriod p;
    p.agreement = q.convenio.trimmed();
    p.year = q.ano.trimmed();
    p.month = q.mes.trimmed();
    p.period = q.prd.trimmed();
    // keys and periods grow together, so keys[i] belongs to periods[i] in the last loop. The key
    // is built before p is moved away.
    keys.push_back(InvoiceKey(cia, p.agreement, p.year, p.month, p.period));
    periods.push_back(std::move(p));
  }
  std::unordered_map<std::string, std::string> invoiced;
  if (Status found = FindInvoicedKeys(db, keys, &invoiced); !found.ok()) return found;
  // The movements of every period at once, as the run's request takes
  // them: the four texts as they stand.
  std::map<std::tuple<std::string, std::string, std::string, std::string>,
           std::pair<std::int64_t, double>>
      movements;
  std::unique_ptr<Statement> s;
  // One grouped query serves all the periods; the filter does not narrow it, and groups that match
  // no pending period are simply not looked up.
  if (Status prepared =
          db.Prepare("SELECT CONVENIO, ANO, MES, PERIODO, COUNT(*), SUM(VALOR) FROM MLC "
                     "GROUP BY CONVENIO, ANO, MES, PERIODO",
                     &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    // SUM is null when every VALOR of the group is null. The total is then 0 while the count still
    // tells the rows.
    movements[{std::string(s->ColumnText(0)), std::string(s->ColumnText(1)),
               std::string(s->ColumnText(2)), std::string(s->ColumnText(3))}] = {
        s->ColumnInt(4), s->ColumnIsNull(5) ? 0.0 : s->ColumnReal(5)};
  }
  if (r != Statement::StepResult::kDone) return s->status().WithContext(kWhat);
  for (std::size_t i = 0; i < periods.size(); ++i) {
    if (invoiced.count(keys[i]) != 0) continue;
    PendingPeriod& p = periods[i];
    // The four texts must match exactly: movements under month "3" are not found for a queue row
    // with "03", though the filter takes the two as equal. A period without movements is still
    // listed, with 0 and 0.
    if (auto m = movements.find({p.agreement, p.year, p.month, p.period}); m != movements.end()) {
      p.movements = m->second.first;
      p.total = m->second.second;
    }
    out->push_back(std::move(p));
  }
  return Status::Ok();
}

Status ListTraceLines(Database& db, std::int64_t last, std::vector<TraceLine>* out) {
  const std::string_view kWhat = Tr("cannot read the trace (RRU): ");
  out->clear();
  std::unique_ptr<Statement> s;
  // The inner query takes the newest lines and the outer one puts them back in rising order: of
  // IDs 1 to 10 with last = 3 it takes 10, 9, 8 and gives 8, 9, 10. Zero or a negative last lists
  // the whole trace.
  const char* sql = last > 0 ? "SELECT ID, TEXTO FROM (SELECT ID, TEXTO FROM RRU ORDER BY ID DESC "
                               "LIMIT ?) T ORDER BY ID"
                             : "SELECT ID, TEXTO FROM RRU ORDER BY ID";
  if (Status prepared = db.Prepare(sql, &s); !prepared.ok()) return prepared.WithContext(kWhat);
  // Only the limited query has a placeholder to bind.
  if (last > 0) s->BindInt(1, last);
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    out->push_back({s->ColumnInt(0), std::string(s->ColumnText(1))});
  }
  if (r != Statement::StepResult::kDone) return s->status().WithContext(kWhat);
  return Status::Ok();
}

}  // namespace kvd27
