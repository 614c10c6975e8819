// The host database's schema, the settings store and the period queue.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/local/local_host.h"

namespace kvd27 {
namespace {

bool Failed(Database& db, const std::string& what, std::string* error) {
  if (error) *error = what + ": " + db.LastError();
  return false;
}

}  // namespace

bool CreateSchema(Database& db, std::string* error) {
  if (!db.Begin()) return Failed(db, "cannot create the host tables", error);
  std::string_view schema = db.Backend() == "postgresql" ? PostgresSchemaSql() : HostSchemaSql();
  if (!db.Exec(schema) || !db.Commit()) {
    Failed(db, "cannot create the host tables", error);
    db.Rollback();
    return false;
  }
  return true;
}

bool ListSettings(Database& db, std::vector<Setting>* out, std::string* error) {
  out->clear();
  auto s = db.Prepare("SELECT CLAVE, VALOR, DESCRIPCION, TIPO FROM VSV ORDER BY CLAVE");
  if (!s) return Failed(db, "cannot read the settings", error);
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    out->push_back({std::string(s->ColumnText(0)), std::string(s->ColumnText(1)),
                    std::string(s->ColumnText(2)), std::string(s->ColumnText(3))});
  }
  if (r == Statement::StepResult::kError) return Failed(db, "cannot read the settings", error);
  return true;
}

bool GetSetting(Database& db, const std::string& key, Setting* out, std::string* error) {
  if (error) error->clear();
  auto s = db.Prepare("SELECT CLAVE, VALOR, DESCRIPCION, TIPO FROM VSV WHERE CLAVE = ?");
  if (!s) return Failed(db, "cannot read the setting " + key, error);
  s->BindText(1, TrimRight(key));
  switch (s->Step()) {
    case Statement::StepResult::kRow:
      *out = {std::string(s->ColumnText(0)), std::string(s->ColumnText(1)),
              std::string(s->ColumnText(2)), std::string(s->ColumnText(3))};
      return true;
    case Statement::StepResult::kDone:
      return false;
    case Statement::StepResult::kError:
      break;
  }
  return Failed(db, "cannot read the setting " + key, error);
}

bool PutSetting(Database& db, const std::string& key, const std::string& value,
                std::string* error) {
  // A key without a row gets one with an empty description and type; the
  // run's first read of it keeps the value.
  auto s = db.Prepare(
      "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, '', '') "
      "ON CONFLICT (CLAVE) DO UPDATE SET VALOR = excluded.VALOR");
  if (!s) return Failed(db, "cannot write the setting " + key, error);
  s->BindText(1, TrimRight(key));
  s->BindText(2, TrimRight(value));
  if (s->Step() != Statement::StepResult::kDone) {
    return Failed(db, "cannot write the setting " + key, error);
  }
  return true;
}

bool LoadPeriodQueue(Database& db, AgreementQueue* out, std::string* error) {
  out->clear();
  // A page of rows at a time, each page after the last key read: a client
  // library that takes a whole result into memory (libpq does) then never
  // holds more than a page of a long queue.
  constexpr std::size_t kPage = 4096;
  const std::string kColumns = "SELECT CONVENIO, ANO, MES, PRD FROM CPV ";
  const std::string kOrder = " ORDER BY CONVENIO, ANO, MES, PRD LIMIT " + std::to_string(kPage);
  auto first = db.Prepare(kColumns + kOrder);
  auto next = db.Prepare(kColumns + "WHERE (CONVENIO, ANO, MES, PRD) > (?, ?, ?, ?)" + kOrder);
  if (!first || !next) return Failed(db, "cannot read the agreement periods", error);
  std::string key[4];
  for (Statement* s = first.get();; s = next.get()) {
    if (s == next.get()) {
      s->Reset();
      for (int i = 0; i < 4; ++i) s->BindText(i + 1, key[i]);
    }
    std::size_t rows = 0;
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      for (int i = 0; i < 4; ++i) key[i].assign(s->ColumnText(i));
      QcnvEntry e;
      e.CONVENIO.assign(key[0]);
      e.ANO.assign(key[1]);
      e.MES.assign(key[2]);
      e.PRD.assign(key[3]);
      out->push_back(e);
      ++rows;
    }
    if (r == Statement::StepResult::kError) {
      out->clear();
      return Failed(db, "cannot read the agreement periods", error);
    }
    if (rows < kPage) return true;
  }
}

}  // namespace kvd27
