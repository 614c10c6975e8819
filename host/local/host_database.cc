// The host database's schema, the settings store and the period queue.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"

namespace kvd27 {

// The duplicate check, the schema script and the commit share one transaction. Each return after
// Begin that is not a success rolls back first, so a refusal or a failed statement leaves no
// half-made schema behind.
Status CreateSchema(Database& db) {
  const std::string_view kWhat = Tr("cannot create the host tables: ");
  if (Status begun = db.Begin(); !begun.ok()) return begun.WithContext(kWhat);
  // A database that holds an invoice number twice cannot get FCT's unique
  // key: nothing is made, and the numbers are named.
  std::string duplicates;
  // A failed read and a found duplicate share the rollback but not the answer: the first keeps its
  // own status, the second becomes Refused with the numbers in its text.
  if (Status read = DuplicateInvoiceNumbers(db, &duplicates); !read.ok() || !duplicates.empty()) {
    db.Rollback().IgnoreError();
    if (!read.ok()) return read.WithContext(kWhat);
    return Status::Refused(Format(Tr("FCT holds invoice numbers registered more than once (%s): "
                                     "put them right, then run init again, which adds the unique "
                                     "key FCT_N_FACTURA"),
                                  duplicates.c_str()));
  }
  // Any backend name other than "postgresql" gets the SQLite text.
  std::string_view schema = db.Backend() == "postgresql" ? PostgresSchemaSql() : HostSchemaSql();
  Status created = db.Exec(schema);
  // The commit's status takes the place of the script's, so a failed commit goes through the same
  // rollback and message as a failed CREATE.
  if (created.ok()) created = db.Commit();
  if (!created.ok()) {
    // The rollback's own result is dropped so that the caller sees the first cause.
    db.Rollback().IgnoreError();
    return created.WithContext(kWhat);
  }
  return Status::Ok();
}

Status ListSettings(Database& db, std::vector<Setting>* out) {
  const std::string_view kWhat = Tr("cannot read the settings: ");
  out->clear();
  std::unique_ptr<Statement> s;
  if (Status prepared =
          db.Prepare("SELECT CLAVE, VALOR, DESCRIPCION, TIPO FROM VSV ORDER BY CLAVE", &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  Statement::StepResult r;
  // r outlives the loop because both the end of the rows and a failure stop it. After a failure
  // *out still holds the rows read so far, and only the status tells that the list is short.
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    out->push_back({std::string(s->ColumnText(0)), std::string(s->ColumnText(1)),
                    std::string(s->ColumnText(2)), std::string(s->ColumnText(3))});
  }
  if (r == Statement::StepResult::kError) return s->status().WithContext(kWhat);
  return Status::Ok();
}

Status GetSetting(Database& db, const std::string& key, Setting* out) {
  const std::string what = Format(Tr("cannot read the setting %s: "), key.c_str());
  std::unique_ptr<Statement> s;
  if (Status prepared =
          db.Prepare("SELECT CLAVE, VALOR, DESCRIPCION, TIPO FROM VSV WHERE CLAVE = ?", &s);
      !prepared.ok()) {
    return prepared.WithContext(what);
  }
  // Trimmed the same way as PutSetting stores it, so a key given with trailing blanks finds its
  // row.
  s->BindText(1, TrimRight(key));
  switch (s->Step()) {
    case Statement::StepResult::kRow:
      *out = {std::string(s->ColumnText(0)), std::string(s->ColumnText(1)),
              std::string(s->ColumnText(2)), std::string(s->ColumnText(3))};
      return Status::Ok();
    // A missing row is an answer, not a read failure: it comes back as NotFound without the
    // "cannot read" context.
    case Statement::StepResult::kDone:
      return Status::NotFound(Format(Tr("no setting %s"), key.c_str()));
    case Statement::StepResult::kError:
      break;
  }
  return s->status().WithContext(what);
}

Status PutSetting(Database& db, const std::string& key, const std::string& value,
                  const std::string& description, const std::string& type) {
  const std::string what = Format(Tr("cannot write the setting %s: "), key.c_str());
  // A key without a row gets one with the description and type given; the
  // run's first read of it keeps the value.
  std::unique_ptr<Statement> s;
  // One statement inserts or updates, with no read before it. On a key that has a row only VALOR
  // changes: the description and type passed in are ignored and the stored ones stay.
  if (Status prepared =
          db.Prepare("INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT (CLAVE) DO UPDATE SET VALOR = excluded.VALOR",
                     &s);
      !prepared.ok()) {
    return prepared.WithContext(what);
  }
  s->BindText(1, TrimRight(key));
  s->BindText(2, TrimRight(value));
  s->BindText(3, description);
  s->BindText(4, type);
  if (s->Step() != Statement::StepResult::kDone) return s->status().WithContext(what);
  return Status::Ok();
}

Status LoadPeriodQueue(Database& db, AgreementQueue* out) {
  const std::string_view kWhat = Tr("cannot read the agreement periods: ");
  out->clear();
  // A page of rows at a time, each page after the last key read: a client
  // library that takes a whole result into memory (libpq does) then never
  // holds more than a page of a long queue.
  constexpr std::size_t kPage = 4096;
  const std::string kColumns = "SELECT CONVENIO, ANO, MES, PRD FROM CPV ";
  const std::string kOrder = " ORDER BY CONVENIO, ANO, MES, PRD LIMIT " + std::to_string(kPage);
  std::unique_ptr<Statement> first, next;
  Status first_prepared = db.Prepare(kColumns + kOrder, &first);
  // The row comparison uses the four ORDER BY columns in the same order, so each page starts just
  // past the last key of the one before.
  Status next_prepared =
      db.Prepare(kColumns + "WHERE (CONVENIO, ANO, MES, PRD) > (?, ?, ?, ?)" + kOrder, &next);
  if (!next_prepared.ok()) return next_prepared.WithContext(kWhat);
  if (!first_prepared.ok()) return first_prepared.WithContext(kWhat);
  std::string key[4];
  // The first statement runs once; from then on the loop stays on the second. With 10000 rows the
  // pages hold 4096, 4096 and 1808.
  for (Statement* s = first.get();; s = next.get()) {
    if (s == next.get()) {
      // The statement has to be reset before it is bound and run again. key still holds the last
      // row of the page before.
      s->Reset();
      for (int i = 0; i < 4; ++i) s->BindText(i + 1, key[i]);
    }
    std::size_t rows = 0;
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      // The key keeps the column text as it was read, not as the entry's fields hold it, so the
      // next page compares against the stored value.
      for (int i = 0; i < 4; ++i) key[i].assign(s->ColumnText(i));
      QcnvEntry e;
      e.convenio.assign(key[0]);
      e.ano.assign(key[1]);
      e.mes.assign(key[2]);
      e.prd.assign(key[3]);
      out->push_back(e);
      ++rows;
    }
    if (r == Statement::StepResult::kError) {
      // A queue cut short could pass for a whole one, so a failure on a later page also drops the
      // pages already read.
      out->clear();
      return s->status().WithContext(kWhat);
    }
    // A short page is the last. With exactly 4096 rows the second query finds none, and that empty
    // page ends the loop.
    if (rows < kPage) return Status::Ok();
  }
}

}  // namespace kvd27
