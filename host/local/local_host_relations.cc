// The relation operations: the log of them, and the read snapshot a run's
// open files share.
#include <string>
#include <vector>

#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

const std::vector<std::string>& LocalHost::RelationLog() const { return impl_->relations.log; }

void LocalHost::Open(HostFile f) {
  impl_->third_party.Forget();
  impl_->relations.log.push_back(std::string("open ") + HostFileLabel(f));
  if (impl_->relations.open++ == 0) {
    ClearFault();  // a new call of the run
    impl_->ledger.NewRun();
    impl_->NewRun();
    // A run reads a few dozen rows per invoice; one snapshot for them spares
    // each its own read transaction. It ends at every number drawn, before
    // anything waits for a person, and when the run closes its files.
    impl_->db.BatchReads(true);
  }
}

void LocalHost::Close(HostFile f) {
  impl_->third_party.Forget();
  impl_->relations.log.push_back(std::string("close ") + HostFileLabel(f));
  if (impl_->relations.open > 0 && --impl_->relations.open == 0) impl_->db.BatchReads(false);
  if (f == HostFile::kMlc) impl_->mlc.Clear();
  if (f == HostFile::kCrg) impl_->crg.Clear();
}

}  // namespace kvd27
