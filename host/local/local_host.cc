// The host files as tables of the host database, and the utility functions
// over them. Each concern has its own file (local_host_impl.h lists them)
// and each of the caches that spare the run's round trips its own class,
// with the rule that keeps it right beside it.
//
// Faults. A failure that means the database cannot serve (locked past the
// timeout, the connection lost, a disk failure) is kept as the call's
// Fault(), whatever host function met it, so that the run ends with
// its cause instead of going on with blank values. It is forgotten when the
// next call of the run opens its files.
#include "host/local/local_host.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "host/local/local_host_impl.h"

namespace kvd27 {

LocalHost::LocalHost(Database& db, Globals& glo, DeviceDialog dialog)
    : impl_(std::make_unique<Impl>(*this, db, glo, std::move(dialog))) {}

LocalHost::~LocalHost() {
  impl_->DropNumber();
  // A group never asked to be made durable is not kept: its lines and pages
  // never left the run either.
  impl_->LoseGroup();
  impl_->db.BatchReads(false);
}

void LocalHost::SetCurrencyWords(std::string singular, std::string plural) {
  impl_->singular = std::move(singular);
  impl_->plural = std::move(plural);
}

Globals& LocalHost::glo() { return impl_->glo; }

std::string LocalHost::ErrorText() { return impl_->ErrorText(); }
std::string LocalHost::FileErrorText() { return impl_->file_error; }

std::string LocalHost::OLetras(std::int64_t amount) {
  return SpanishAmountInWords(amount, impl_->singular, impl_->plural);
}

void LocalHost::SetWarningSink(WarningSink sink) { impl_->warning = std::move(sink); }

void LocalHost::Warning(std::string_view text) {
  if (impl_->warning) {
    impl_->warning(text);
    return;
  }
  std::fprintf(stderr, "kvd27: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void LocalHost::OGetdev() {
  impl_->third_party.Forget();
  impl_->db.EndReads();
  if (impl_->dialog) {
    impl_->dialog(impl_->glo.prt);
  } else {
    impl_->glo.prt.proceso.clear();  // no dialog: no output chosen
  }
}

}  // namespace kvd27
