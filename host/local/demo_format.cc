/*
 * Inserts the lines of an invoice format into CRG through one prepared statement, bound anew for
 * each row; WriteFormatRows differs only in naming the table in a failure.
 */
#include "host/local/demo_format.h"

#include <memory>
#include <string>
#include <utility>

#include "db/database.h"

namespace kvd27 {

Status WriteFormatRows(Database& db, std::string_view informe, std::span<const FormatRow> rows) {
  return InsertFormatRows(db, informe, rows).WithContext("CRG: ");
}

Status InsertFormatRows(Database& db, std::string_view informe, std::span<const FormatRow> rows) {
  std::unique_ptr<Statement> s;
  if (Status prepared = db.Prepare(
          "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
          "NATURALEZA) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          &s);
      !prepared.ok()) {
    return prepared;
  }
  for (const FormatRow& f : rows) {
    // Ends the previous row's execution, which must happen before new values are bound.
    s->Reset();
    s->BindText(1, informe);
    s->BindInt(2, f.line);
    s->BindText(3, f.ngr);
    s->BindText(4, f.grv);
    s->BindText(5, f.description);
    s->BindText(6, f.account);
    s->BindInt(7, f.net);
    s->BindText(8, f.nature);
    // Rows inserted before the failing one stay unless the caller rolls back.
    if (s->Step() != Statement::StepResult::kDone) return s->status();
  }
  return Status::Ok();
}

}  // namespace kvd27
