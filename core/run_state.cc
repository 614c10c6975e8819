#include "core/run_state.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/numtext.h"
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
  // Release step: the progress window goes with the call, and so does the
  // export file's lock.
  if (progress_open_) platform.ProgressClose();
  files.export_lock.Release();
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
  // The invoice in hand was not committed: its records are not kept.
  summary.export_records -= held_export.PendingRecords();
  held_export.DropPending();
  invoice_numbered = false;
  (void)ReleaseExport(true);
  // Nothing more is written to the export file: the next run may have it.
  files.export_file.Close();
  files.export_lock.Release();
  if (loc.abiertos) {
    for (HostFile f : kCloseOrder) host.Close(f);
  }
  host.GlobalResponse = static_cast<Byte>(loc.respuesta != 0 ? loc.respuesta : 2);
  summary.pages = report.PageCount();
  return Flow::kEnded;
}

Flow RunState::RefuseAmount(Real value, std::string_view what) {
  std::string text(what);
  if (std::isnan(value)) {
    text += ": el valor no es un número (NaN)";
  } else if (std::isinf(value)) {
    text += value > 0 ? ": el valor es infinito (+inf)" : ": el valor es infinito (-inf)";
  } else {
    text += ": el valor " + RealText(value) + " tiene más de " + IntText(kAmountDigits) +
            " cifras enteras";
  }
  // The message gives the invoice's number back before it is shown; the
  // return routine drops its records.
  Message(text + "; la factura no se emite", "", false);
  return ReturnRoutine();
}

Flow RunState::CheckFault() {
  if (host.Fault().ok()) return Flow::kGoOn;
  // Lines held for invoices registered before the fault are theirs.
  if (ReleaseExport(true)) {
    platform.Message("Error de la base de datos: " + host.Fault().message(), "", false);
  }
  return ReturnRoutine();
}

namespace {

// "contabilidad.20261224-143012.txt": the name with the moment before its
// extension, and "-2", "-3" ... after it when that name is taken.
// The moment is the machine's own, when the file is kept: the run's date
// is the invoices' date, which may be any day.
std::string DatedExportName(const std::string& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  const std::string stamp = buf;
  const std::filesystem::path path(name);
  const std::string extension = path.extension().string();
  const std::string stem = name.substr(0, name.size() - extension.size());
  std::string dated = stem + "." + stamp + extension;
  struct stat st;
  for (int n = 2; ::lstat(dated.c_str(), &st) == 0; ++n) {
    dated = stem + "." + stamp + "-" + std::to_string(n) + extension;
  }
  return dated;
}

}  // namespace

Status RunState::KeepEarlierExport() {
  TextLineFile& file = files.export_file;
  file.Close();
  // Under the export lock nobody else changes the name; what stands there
  // is looked at now, not through what the run opened at its start.
  struct stat st;
  if (::lstat(file.Name().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const std::string dated = DatedExportName(file.Name());
    std::error_code ec;
    std::filesystem::rename(file.Name(), dated, ec);
    if (ec) return Status::Io("cannot keep its lines as " + dated + ": " + ec.message());
    summary.kept_export = dated;
  }
  // A fresh file takes the name, replacing an empty file or a link there.
  return file.CreateReplacing();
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
  Status written;
  if (!export_started_) {
    written = KeepEarlierExport();
    if (!written.ok()) {
      summary.export_records -= held_export.Records();
      held_export.Clear();
      release_failed_ = true;
      platform.Message(
          "No se pudo crear el archivo para contabilizar " + file.Name() + ": " + written.message(),
          "", false);
      return false;
    }
    export_started_ = true;
  }
  // On a full disk the file keeps the invoices that fitted whole.
  std::size_t kept = 0;
  written = file.AppendLines(held_export.Lines(), held_export.InvoiceEnds(), &kept);
  if (!written.ok()) summary.export_records -= held_export.Records() - held_export.RecordsIn(kept);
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
