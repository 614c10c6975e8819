// The statements the host over SQL keeps prepared: one for each of its own
// fixed texts, and the last pass-through request of each file that takes
// one. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_STATEMENT_CACHE_H_
#define KVD27_HOST_LOCAL_STATEMENT_CACHE_H_

#include <memory>

#include "db/database.h"

namespace kvd27 {

// Resets a kept statement when the scope that used it ends. A statement
// still stepping would hold a read snapshot of the connection, and an
// SQLite connection holding an old snapshot cannot take the write lock that
// OGENCNS needs (it fails at once instead of waiting): every read is reset
// as soon as its rows have been read.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement* s) : s_(s) {}
  ~ResetOnExit() {
    if (s_) s_->Reset();
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement* s_;
};

// The kept statements. When the host ends they are released in the reverse
// of this order.
enum class Kept {
  kVersions,       // KVD27_VERSION: the sign table's and the format lines'
  kChanges,        // without KVD27_VERSION: whether anything may have changed
  kPassMlc,        // the last pass-through request of MLC
  kPassCrg,        // the last pass-through request of CRG
  kThirdParty,     // PRO with its agreement's group (DTS) and period (CPV)
  kSettingGet,     // VSV by key
  kSettingAdd,     // a VSV row for a key read the first time
  kVariables,      // VCP of one agreement, where CPTV has no index for it
  kConcept,        // CPTV by key, where CPTV has no index by agreement
  kAgreement,      // CPTV and VCP of one agreement
  kPeriod,         // CPV by key
  kPro,            // PRO by key
  kDts,            // DTS by key
  kInvoiceAdd,     // FCT
  kInvoiceFind,    // FCT by key
  kInvoiceOnce,    // FCT unless its key is registered (PostgreSQL)
  kLedgerRun,      // KVD27_CORRIDA
  kLedgerAdd,      // KVD27_ARC
  kLedgerAddPage,  // KVD27_ARC with the invoice's KVD27_PAGINA row (a server)
  kPageLayout,     // KVD27_DISENO
  kPageAdd,        // KVD27_PAGINA
  kTraceAdd,       // RRU
  kCounterRaise,   // CNS
  kCounterRead,    // CNS read first (SQLite)
  kCounterAdd,     // CNS: the module's first number (SQLite)
  kInvoiceAny,     // whether FCT holds any invoice (SQLite)
  kSignTable,      // CAD
  kReport,         // LGJ
  kCount
};

// Filled: a fixed text is prepared on its first use; a pass-through slot
// as ShapedRequestCache says. A text the database could not prepare leaves
// its slot empty, and the next use tries again.
// Stale: never for a fixed text (its text never changes); a pass-through
// slot when the next request of its file has another shape.
// Forgotten: a fixed text when the host ends; a pass-through slot when it
// is replaced.
class StatementCache {
 public:
  std::unique_ptr<Statement>& operator[](Kept k) { return slots_[static_cast<int>(k)]; }

 private:
  std::unique_ptr<Statement> slots_[static_cast<int>(Kept::kCount)];
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_STATEMENT_CACHE_H_
