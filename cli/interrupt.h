// Ctrl-C, SIGTERM and SIGHUP during a run. The first asks the run to stop
// between invoices: the queue it works through ends after the invoice in
// hand, so that every invoice finished keeps its registration, its export
// records and its pages. A second one ends the process at once; the
// database keeps no half invoice (a number and its registration are one
// transaction), and `kvd27 check` names any invoice whose export records
// were still held.
#ifndef KVD27_CLI_INTERRUPT_H_
#define KVD27_CLI_INTERRUPT_H_

#include <string>

#include "host/host.h"

namespace kvd27::cli {

class InterruptGuard {
 public:
  // Catches the three signals for the run over `queue` until the guard goes,
  // which puts the earlier handlers back. `database` is named in the line a
  // second signal leaves (without its password). One guard at a time.
  InterruptGuard(AgreementQueue* queue, const std::string& database);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The signal that asked the run to stop; 0 while none has.
  int Signal() const;
};

// "Ctrl-C" for SIGINT, else the signal's name ("SIGTERM").
std::string SignalName(int signal);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_INTERRUPT_H_
