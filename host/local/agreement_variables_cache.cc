/*
 * Reads one agreement's rows from a prepared statement into the cache's lists, and marks them
 * loaded only after the last row has come. Both fills append, so StartJoint or StartVariables must
 * empty the lists first. The index check tells which of the two requests applies.
 */
#include "host/local/agreement_variables_cache.h"

#include <algorithm>
#include <memory>

#include "base/types.h"
#include "db/database.h"

namespace kvd27 {

bool AgreementVariablesCache::HasAgreementIndex(Database& db) {
  // PostgreSQL folds unquoted names to lower case, so the same index is looked up under two
  // spellings.
  const char* sql = db.Backend() == "postgresql"
                        ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                          "AND indexname = 'cptv_convenio'"
                        : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                          "name = 'CPTV_CONVENIO'";
  std::unique_ptr<Statement> s;
  return db.Prepare(sql, &s).ok() && s->Step() == Statement::StepResult::kRow &&
         s->ColumnInt(0) > 0;
}

bool AgreementVariablesCache::FillJoint(Statement& s, std::string_view convenio) {
  Statement::StepResult r;
  while ((r = s.Step()) == Statement::StepResult::kRow) {
    // Column 0 tells the halves of the union apart: 0 a concept, 1 a variable.
    if (s.ColumnInt(0) == 0) {
      concepts_.emplace_back(s.ColumnText(1));
    } else {
      variables_.push_back({std::string(s.ColumnText(1)), std::string(s.ColumnText(2)),
                            std::string(s.ColumnText(3))});
    }
  }
  if (r == Statement::StepResult::kError) {
    concepts_.clear();
    variables_.clear();
    return false;
  }
  // The order of ORDER BY CONCEPTO, VARIABLE (byte order on both
  // databases; the key is unique), on the stored texts.
  std::sort(variables_.begin(), variables_.end(), [](const Variable& a, const Variable& b) {
    return a.concepto != b.concepto ? a.concepto < b.concepto : a.variable < b.variable;
  });
  // Trimmed only after the sort, since cutting blanks first could change the order; FindVariable
  // expects keys without them.
  for (Variable& v : variables_) {
    v.concepto.resize(TrimRight(v.concepto).size());
    v.variable.resize(TrimRight(v.variable).size());
  }
  concepts_loaded_ = variables_loaded_ = true;
  concepts_of_ = variables_of_ = std::string(convenio);
  return true;
}

bool AgreementVariablesCache::FillVariables(Statement& s, std::string_view convenio) {
  Statement::StepResult r;
  while ((r = s.Step()) == Statement::StepResult::kRow) {
    variables_.push_back({std::string(TrimRight(s.ColumnText(0))),
                          std::string(TrimRight(s.ColumnText(1))), std::string(s.ColumnText(2))});
  }
  // Rows read so far stay in the list, but with the flag still false HasVariablesOf does not offer
  // them.
  if (r == Statement::StepResult::kError) return false;
  variables_loaded_ = true;
  variables_of_ = std::string(convenio);
  return true;
}

}  // namespace kvd27
