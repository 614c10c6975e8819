// The entry operation and the run driver: the fixed order of a call's
// steps, the per-invoice steps, and the return routine every end passes.
#include "run/run.h"

#include <cstdio>
#include <exception>
#include <new>

#include "output/layout.h"
#include "base/numtext.h"

namespace kvd27 {

namespace {

constexpr HostFile kOpenOrder[] = {HostFile::CAD, HostFile::CPR, HostFile::CPT,
                                   HostFile::CRG, HostFile::PRO, HostFile::CPTV,
                                   HostFile::CNV, HostFile::MLC, HostFile::CPV};
constexpr HostFile kCloseOrder[] = {HostFile::CAD, HostFile::CPR, HostFile::CPT,
                                    HostFile::CRG, HostFile::PRO, HostFile::CPTV,
                                    HostFile::CNV, HostFile::CPV, HostFile::MLC};

struct Binding {
  Host* host = nullptr;
  Platform* platform = nullptr;
};
thread_local Binding tl_binding;
thread_local RunSummary tl_summary;

}  // namespace

ModuleFiles& ThisThreadModuleFiles() {
  thread_local ModuleFiles files;
  return files;
}

void BindThread(Host* host, Platform* platform) {
  tl_binding.host = host;
  tl_binding.platform = platform;
}

const RunSummary& LastRunSummary() { return tl_summary; }

Run::Run(Host& host, Platform& platform, ModuleFiles& files)
    : loc_storage(std::make_unique<Loc>()),
      loc(*loc_storage),
      host_(host),
      platform_(platform),
      files_(files),
      glo(host.glo()),
      prt(host.glo().PRT),
      report_(InvoiceLayout()) {}

Run::~Run() {
  // Release step: the progress window goes with the call.
  if (progress_open_) platform_.ProgressClose();
}

void Run::Trace(std::string_view line) {
  if (loc.DEBUG == 0) return;
  host_.rru.TEXTO = line;
  host_.AppendRRU();
}

Flow Run::ReturnRoutine() {
  if (returned_) return Flow::kEnded;
  returned_ = true;
  (void)ReleaseExport(true);
  if (loc.ABIERTOS) {
    for (HostFile f : kCloseOrder) host_.Close(f);
  }
  host_.GlobalResponse = static_cast<Byte>(loc.RESPUESTA != 0 ? loc.RESPUESTA : 2);
  summary_.pages = report_.PageCount();
  return Flow::kEnded;
}

Flow Run::CheckDatabase() {
  const std::string fault = host_.Fault().message();
  if (fault.empty()) return Flow::kGoOn;
  // Lines held for invoices registered before the fault are theirs.
  if (ReleaseExport(true)) platform_.Message("Error de la base de datos: " + fault, "", false);
  return ReturnRoutine();
}

void Run::Execute() {
  // Step 3.
  host_.GlobalRequest = 0;
  host_.GlobalResponse = 0;
  loc.RESPUESTA = 2;
  // Step 4.
  for (HostFile f : kOpenOrder) host_.Open(f);
  loc.ABIERTOS = 1;
  // Steps 5 to 7.
  ReadSettings();
  // Settings that could not be read would run on blank values.
  if (CheckDatabase() == Flow::kEnded) return;
  if (PrepareExport() == Flow::kEnded) return;
  BuildFirmat();
  // Step 8.
  if (DecideMode() == Flow::kEnded) return;
  // Step 9.
  glo.FECHA = platform_.Today();
  glo.HORA = platform_.Clock();
  // Step 10.
  host_.O_GETDEV();
  if (prt.PROCESO.blank()) {
    (void)ReturnRoutine();
    return;
  }
  // Step 11.
  host_.GlobalRequest = 0;
  host_.GlobalResponse = 0;
  loc.RESPUESTA = 2;
  // Steps 12 to 14.
  PrinterSetup();
  platform_.ProgressOpen("Generando Cheques", "");
  progress_open_ = true;
  report_.Open();
  ReportSetup();
  // Step 15.
  if (loc.TIPOIMP == "I") {
    if (InvoiceStepsCF() == Flow::kEnded) return;
  } else {
    if (GlobalLoop() == Flow::kEnded) return;
  }
  // Every number is kept before any page or record carries it away.
  if (!ReleaseExport(true)) {
    (void)ReturnRoutine();
    return;
  }
  if (CheckDatabase() == Flow::kEnded) return;
  // Steps 16 to 23.
  loc.RESPUESTA = 1;
  report_.EndPage();
  DiskOutput();
  PreviewAndPrint();
  report_.Close();
  PrinterRestore();
  CloseExport();
  (void)ReturnRoutine();
}

Flow Run::InvoiceStepsAB() {
  if (ThirdPartyStep() == Flow::kEnded) return Flow::kEnded;
  return FORMATO_();
}

Flow Run::InvoiceStepsCF() {
  loc.TOTALNETO = 0;
  while (loc.FINMOV == 0) {
    MOVIMIENTO_();
    NextMovementRow();
  }
  if (TOTAL_() == Flow::kEnded) return Flow::kEnded;
  PrintBand();
  if (!ReleaseExport(false)) return ReturnRoutine();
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
    auto run = std::make_unique<Run>(*b.host, *b.platform, ThisThreadModuleFiles());
    run->Execute();
    tl_summary = run->Summary();
  } catch (const std::bad_alloc&) {
    b.host->GlobalResponse = 2;
    std::fputs("KVD27: out of memory\n", stderr);
  } catch (const std::exception& e) {
    b.host->GlobalResponse = 2;
    std::fprintf(stderr, "KVD27: %s\n", e.what());
  }
}
