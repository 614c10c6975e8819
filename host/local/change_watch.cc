/*
 * Reads the database catalog at most once per run to learn which of three pieces exist, and words
 * a notice about those that do not. Know fills the kept answer that TakeNotice reads, so
 * TakeNotice returns an empty string until Know has run. ChangesRequest depends on the backend
 * alone.
 */
#include "host/local/change_watch.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "db/database.h"

namespace kvd27 {

const ChangeWatch::Pieces& ChangeWatch::Know(Database& db) {
  if (known_) return pieces_;
  // Set before the query, so a failed read is not repeated until NewRun.
  known_ = true;
  const bool pg = db.Backend() == "postgresql";
  // PostgreSQL folds unquoted names to lower case, so they are sought that way and returned in
  // upper case for the shared comparisons below.
  const char* sql =
      pg ? "SELECT UPPER(c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
           "WHERE n.nspname = current_schema() AND c.relname IN ('kvd27_version', "
           "'cptv_convenio', 'crg_informe')"
         : "SELECT UPPER(name) FROM sqlite_master WHERE UPPER(name) IN ('KVD27_VERSION', "
           "'CPTV_CONVENIO', 'CRG_INFORME')";
  std::unique_ptr<Statement> s;
  Pieces found;
  bool read = db.Prepare(sql, &s).ok();
  while (read) {
    const Statement::StepResult r = s->Step();
    if (r != Statement::StepResult::kRow) {
      read = r == Statement::StepResult::kDone;
      break;
    }
    const std::string_view name = s->ColumnText(0);
    if (name == "KVD27_VERSION") found.version_table = true;
    if (name == "CPTV_CONVENIO") found.cptv_index = true;
    if (name == "CRG_INFORME") found.crg_index = true;
  }
  // A read that broke off midway is dropped whole, so pieces not yet reached do not count as
  // missing.
  pieces_ = read ? found : Pieces{true, true, true};
  return pieces_;
}

const char* ChangeWatch::ChangesRequest(Database& db) {
  if (db.Backend() == "postgresql") {
    // The leading number tells the three rows apart, since UNION ALL promises no order.
    return "SELECT 0, COUNT(*), SUM(xmin::text::bigint)::bigint FROM CAD "
           "UNION ALL SELECT 1, COUNT(*), SUM(xmin::text::bigint)::bigint FROM LGJ "
           "UNION ALL SELECT 2, COUNT(*), SUM(xmin::text::bigint)::bigint FROM CRG";
  }
  return "PRAGMA data_version";
}

std::string ChangeWatch::TakeNotice() {
  if (told_ || !known_) return std::string();
  std::string missing;
  auto lacks = [&](bool has, const char* what) {
    if (has) return;
    missing += missing.empty() ? "" : ", ";
    missing += Tr(what);
  };
  lacks(pieces_.version_table, KVD27_TR_MARK("the table KVD27_VERSION"));
  lacks(pieces_.cptv_index, KVD27_TR_MARK("the index CPTV_CONVENIO"));
  lacks(pieces_.crg_index, KVD27_TR_MARK("the index CRG_INFORME"));
  if (missing.empty()) return std::string();
  told_ = true;
  return Format(Tr("kvd27: the database lacks %s; 'kvd27 init' on it adds them (the run goes on "
                   "without them)"),
                missing.c_str());
}

}  // namespace kvd27
