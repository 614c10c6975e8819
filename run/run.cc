// The entry operation and the run driver: the fixed order of a call's
// steps, the per-invoice steps, and the release of the call's storage.
#include "run/run.h"

#include <cstdio>
#include <exception>
#include <new>

#include "compute/compute.h"
#include "output/destination.h"
#include "output/export.h"
#include "output/layout.h"
#include "run/kvd27.h"

namespace kvd27 {

namespace {

constexpr HostFile kOpenOrder[] = {HostFile::kCad, HostFile::kCpr, HostFile::kCpt,
                                   HostFile::kCrg, HostFile::kPro, HostFile::kCptv,
                                   HostFile::kCnv, HostFile::kMlc, HostFile::kCpv};

struct Binding {
  Host* host = nullptr;
  Platform* platform = nullptr;
};
thread_local Binding tl_binding;
thread_local RunSummary tl_summary;

}  // namespace

void BindThread(Host* host, Platform* platform) {
  tl_binding.host = host;
  tl_binding.platform = platform;
}

const RunSummary& LastRunSummary() { return tl_summary; }

void ExecuteRun(RunState& r) {
  Host& host = r.host;
  Loc& loc = r.loc;
  // Step 3.
  host.GlobalRequest = 0;
  host.GlobalResponse = 0;
  loc.respuesta = 2;
  // Step 4.
  for (HostFile f : kOpenOrder) host.Open(f);
  loc.abiertos = 1;
  // Steps 5 to 7.
  ReadSettings(r);
  // Settings that could not be read would run on blank values.
  if (r.CheckFault() == Flow::kEnded) return;
  // A numbered band has the invoice number's controls; the report is not
  // open yet.
  if (NumberOnPage(loc.numfactura.full())) r.report = Report(InvoiceLayout(/*numbered=*/true));
  if (PrepareExport(r) == Flow::kEnded) return;
  BuildFirmat(r);
  // Step 8.
  if (DecideMode(r) == Flow::kEnded) return;
  // Step 9.
  r.glo.fecha = r.platform.Today();
  r.glo.hora = r.platform.Clock();
  // Step 10.
  host.OGetdev();
  if (r.prt.proceso.blank()) {
    (void)r.ReturnRoutine();
    return;
  }
  // Step 11.
  host.GlobalRequest = 0;
  host.GlobalResponse = 0;
  loc.respuesta = 2;
  // Steps 12 to 14.
  PrinterSetup(r);
  r.OpenProgress("Generando Cheques");
  r.report.Open();
  ReportSetup(r);
  // Step 15.
  if (loc.tipoimp == "I") {
    // Another run invoiced the period after this one was asked for: the
    // host names it.
    if (r.period_left_out) {
      (void)r.ReturnRoutine();
      return;
    }
    if (InvoiceStepsCF(r) == Flow::kEnded) return;
  } else {
    if (GlobalLoop(r) == Flow::kEnded) return;
  }
  // Every number is kept before any page or record carries it away.
  if (!r.ReleaseExport(true)) {
    (void)r.ReturnRoutine();
    return;
  }
  if (r.CheckFault() == Flow::kEnded) return;
  // Steps 16 to 23.
  loc.respuesta = 1;
  r.report.EndPage();
  r.platform.SettlePages();
  DiskOutput(r);
  PreviewAndPrint(r);
  r.report.Close();
  PrinterRestore(r);
  CloseExport(r);
  (void)r.ReturnRoutine();
}

Flow InvoiceStepsAB(RunState& r) {
  if (ThirdPartyStep(r) == Flow::kEnded) return Flow::kEnded;
  if (r.period_left_out) return Flow::kGoOn;
  return Formato(r);
}

Flow InvoiceStepsCF(RunState& r) {
  Loc& loc = r.loc;
  loc.totalneto = 0;
  while (loc.finmov == 0) {
    if (CheckMovement(r) == Flow::kEnded) return Flow::kEnded;
    Movimiento(r);
    NextMovementRow(r);
  }
  if (Total(r, WriteAccountingLine) == Flow::kEnded) return Flow::kEnded;
  // The page is known before the commit, so that it is kept with the invoice.
  const std::vector<std::string> texts = InvoiceBandTexts(r);
  KeepPage(r, texts);
  if (CommitInvoiceStep(r) == Flow::kEnded) return Flow::kEnded;
  PrintBand(r, texts);
  if (!r.ReleaseExport(false)) return r.ReturnRoutine();
  return Flow::kGoOn;
}

}  // namespace kvd27

extern "C" void KVD27(void) {
  using namespace kvd27;
  Binding b = tl_binding;
  if (b.host == nullptr || b.platform == nullptr) {
    std::fputs("KVD27: no host is bound to this thread\n", stderr);
    return;
  }
  tl_summary = RunSummary{};
  try {
    // Fresh working storage for every call: nothing of an earlier call
    // is visible to this one.
    auto run =
        std::make_unique<RunState>(*b.host, *b.platform, ThisThreadModuleFiles(), InvoiceLayout());
    ExecuteRun(*run);
    tl_summary = run->summary;
  } catch (const std::bad_alloc&) {
    b.host->GlobalResponse = 2;
    std::fputs("KVD27: out of memory\n", stderr);
  } catch (const std::exception& e) {
    b.host->GlobalResponse = 2;
    std::fprintf(stderr, "KVD27: %s\n", e.what());
  }
}
