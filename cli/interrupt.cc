#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "base/messages.h"
#include "cli/open_database.h"
#include "cli/options.h"

namespace kvd27::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;
AgreementQueue* volatile g_queue = nullptr;
// Made before any signal can come: a handler may only write it out.
char g_at_once[512];
std::size_t g_at_once_size = 0;
struct sigaction g_old[std::size(kSignals)];

void OnSignal(int signal) {
  if (g_signal != 0) {
    // A second request: the operator wants out now.
    ssize_t written = write(STDERR_FILENO, g_at_once, g_at_once_size);
    (void)written;
    _exit(kExitEndedEarly);
  }
  g_signal = signal;
  if (AgreementQueue* queue = g_queue) queue->EndAfterCurrent();
}

}  // namespace

InterruptGuard::InterruptGuard(AgreementQueue* queue, const std::string& database) {
  g_signal = 0;
  g_queue = queue;
  // On a terminal the line starts where the progress line stood.
  const std::string line = std::string(isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "") +
                           Format(Tr("kvd27 run: stopped at once (second interrupt); 'kvd27 "
                                     "check --db %s' names the invoices missing from the export "
                                     "file\n"),
                                  DatabaseForDisplay(database).c_str());
  g_at_once_size = std::min(line.size(), sizeof g_at_once);
  std::memcpy(g_at_once, line.data(), g_at_once_size);
  struct sigaction a {};
  a.sa_handler = OnSignal;
  sigemptyset(&a.sa_mask);
  for (int s : kSignals) sigaddset(&a.sa_mask, s);
  // No SA_RESTART: a person at the device dialog or a message box who
  // presses Ctrl-C is not left waiting for an answer that no longer
  // matters. Reads and writes of files are never cut short, and the
  // database clients retry what a signal cuts short.
  a.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &a, &g_old[i]);
    // A signal ignored by whoever started the run (nohup, a background job
    // of a script) stays ignored.
    if (g_old[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &g_old[i], nullptr);
  }
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_old[i], nullptr);
  g_queue = nullptr;
}

int InterruptGuard::Signal() const { return g_signal; }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return Format(Tr("signal %d"), signal);
}

}  // namespace kvd27::cli
