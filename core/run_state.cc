#include "core/run_state.h"

#include "base/windows1252.h"

namespace kvd27 {

namespace {
constexpr HostFile kCloseOrder[] = {HostFile::kCad, HostFile::kCpr, HostFile::kCpt,
                                    HostFile::kCrg, HostFile::kPro, HostFile::kCptv,
                                    HostFile::kCnv, HostFile::kCpv, HostFile::kMlc};
}  // namespace

ModuleFiles& ThisThreadModuleFiles() {
  thread_local ModuleFiles files;
  return files;
}

RunState::RunState(Host& h, Platform& p, ModuleFiles& f, Report::Layout layout)
    : host(h),
      platform(p),
      files(f),
      glo(h.glo()),
      prt(h.glo().prt),
      loc_storage(std::make_unique<Loc>()),
      loc(*loc_storage),
      report(std::move(layout)) {}

RunState::~RunState() {
  // Release step: the progress window goes with the call.
  if (progress_open_) platform.ProgressClose();
}

void RunState::OpenProgress(std::string_view title) {
  platform.ProgressOpen(title, "");
  progress_open_ = true;
}

void RunState::Trace(std::string_view line) {
  if (loc.debug == 0) return;
  host.rru.texto = line;
  host.AppendRRU();
}

void RunState::Message(std::string_view text, std::string_view caption, bool info_icon) {
  (void)ReleaseExport(true);
  platform.Message(text, caption, info_icon);
}

Flow RunState::ReturnRoutine() {
  if (returned_) return Flow::kEnded;
  returned_ = true;
  (void)ReleaseExport(true);
  if (loc.abiertos) {
    for (HostFile f : kCloseOrder) host.Close(f);
  }
  host.GlobalResponse = static_cast<Byte>(loc.respuesta != 0 ? loc.respuesta : 2);
  summary.pages = report.PageCount();
  return Flow::kEnded;
}

Flow RunState::CheckFault() {
  if (host.Fault().ok()) return Flow::kGoOn;
  // Lines held for invoices registered before the fault are theirs.
  if (ReleaseExport(true)) {
    platform.Message("Error de la base de datos: " + host.Fault().message(), "", false);
  }
  return ReturnRoutine();
}

bool RunState::ReleaseExport(bool now) {
  if (release_failed_) return false;
  if (!host.RegistrationsDurable(now)) {
    const Status& fault = host.Fault();
    if (!now && fault.ok()) return true;  // the group is not due yet
    // The invoices may not be kept: their lines must not reach the ledger.
    summary.export_records -= held_export.Records();
    held_export.Clear();
    release_failed_ = true;
    platform.Message(
        "Error de la base de datos: " + (fault.ok() ? host.ErrorText() : fault.message()), "",
        false);
    return false;
  }
  if (held_export.empty()) return true;
  TextLineFile& file = files.export_file;
  // Records are held in UTF-8; the ledger reads one byte a character.
  const Status written = file.AppendLines(ToWindows1252(held_export.Lines()));
  if (!written.ok()) summary.export_records -= held_export.Records();
  held_export.Clear();
  if (!written.ok()) {
    release_failed_ = true;
    platform.Message("No se pudo escribir en el archivo para contabilizar " + file.Name() + ": " +
                         written.message(),
                     "", false);
  }
  return written.ok();
}

}  // namespace kvd27
