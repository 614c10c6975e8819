// The trace lines of a run (RRU).
#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

void LocalHost::AppendRRU() {
  Impl& m = *impl_;
  const char* what = KVD27_TR_MARK("RRU: cannot append the trace line");
  if (m.draft.on) {  // a draft writes nothing
    m.Ok();
    return;
  }
  Statement* s = m.Cached(Kept::kTraceAdd, "INSERT INTO RRU (TEXTO) VALUES (?)", what);
  if (!s) return;
  ResetOnExit reset(s);
  s->BindText(1, rru.texto.trimmed());
  if (s->Step() == Statement::StepResult::kDone) {
    m.Ok();
  } else {
    m.Fail(what, s->status());
  }
}

}  // namespace kvd27
