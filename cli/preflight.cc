#include "cli/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/messages.h"
#include "base/types.h"
#include "cli/folders.h"
#include "host/local/local_host.h"
#include "platform/cups/printing.h"
#include "platform/textfile.h"

namespace kvd27::cli {

namespace {

PreflightResult Refuse(int status, std::string message) { return {status, std::move(message)}; }

// A base name that is a folder names no file: a bad option, not a failure.
bool NamesAFolder(const std::string& base) {
  std::error_code ec;
  return base.empty() || base.back() == '/' || std::filesystem::is_directory(base, ec);
}

PreflightResult CheckFolderOf(const std::string& what, const std::string& file) {
  const std::string folder = FolderOf(file);
  if (Status usable = CheckWritableFolder(folder); !usable.ok()) {
    return Refuse(kExitFailure, Format(Tr("cannot write %s '%s': folder '%s': %s"), what.c_str(),
                                       file.c_str(), folder.c_str(), usable.message().c_str()));
  }
  return {};
}

PreflightResult CheckExportFile(Database& db) {
  Setting s;
  // No row: the run adds it empty, and an empty name writes no export.
  if (!GetSetting(db, "KVD27:Archivo", &s).ok()) return {};
  const std::string name(TrimRight(s.value));
  if (name.empty()) return {};
  const std::string what = Tr("the export file (KVD27:Archivo)");
  if (PreflightResult r = CheckFolderOf(what, name); !r.ok()) return r;
  // The run's own lock: a file beside the export file, held for the run's life.
  std::string holder;
  if (FileLock::HeldByAnother(name, &holder)) {
    return Refuse(kExitFailure,
                  holder.empty()
                      ? Format(Tr("%s '%s' is in use by another run"), what.c_str(), name.c_str())
                      : Format(Tr("%s '%s' is in use by another run (%s)"), what.c_str(),
                               name.c_str(), holder.c_str()));
  }
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return {};
  // A link there is replaced by the run, never written through; anything
  // else but a regular file would make it wait or write into a device.
  if (S_ISLNK(st.st_mode)) return {};
  if (!S_ISREG(st.st_mode)) {
    return Refuse(kExitFailure,
                  Format(Tr("%s '%s' is not a regular file"), what.c_str(), name.c_str()));
  }
  if (access(name.c_str(), W_OK) != 0) {
    return Refuse(kExitFailure, Format(Tr("cannot write %s '%s': %s"), what.c_str(), name.c_str(),
                                       std::strerror(errno)));
  }
  return {};
}

// Whether the pages may go to a printer (not to the PDF of "Disco"): a
// printer destination, unless a run without a preview is told not to print,
// or any destination told to print.
bool AsksForPrinter(const RunOptions& o) {
  if (!o.destination || *o.destination == "Disco") return false;
  const bool no_preview = o.platform.preview == PreviewMode::kNone;
  if (*o.destination == "Impresora") return !(no_preview && o.print_chosen && !o.platform.print);
  return no_preview && o.print_chosen && o.platform.print;
}

PreflightResult CheckPrinter(const RunOptions& o) {
  std::vector<std::string> names;
  if (Status listed = cups::ListPrinters(&names); !listed.ok()) {
    return Refuse(kExitFailure, Format(Tr("no print server answers at %s: %s"),
                                       cups::ServerName().c_str(), listed.message().c_str()));
  }
  std::string printer;
  if (o.printer) {
    printer = *o.printer;
  } else if (Status found = cups::DefaultPrinter(&printer); printer.empty()) {
    return Refuse(kExitFailure, Format(Tr("no --printer, and the print server %s has no default "
                                          "printer"),
                                       cups::ServerName().c_str()));
  }
  if (std::find(names.begin(), names.end(), printer) == names.end()) {
    return Refuse(kExitFailure, Format(Tr("printer '%s' is not known to the print server %s"),
                                       printer.c_str(), cups::ServerName().c_str()));
  }
  return {};
}

}  // namespace

PreflightResult CheckOutputTargets(const RunOptions& o, Database& db) {
  if (o.platform.png_base && NamesAFolder(*o.platform.png_base)) {
    return Refuse(kExitUsage, Format(Tr("--png '%s' names a folder, not a base name"),
                                     o.platform.png_base->c_str()));
  }
  const bool files = o.destination && (*o.destination == "MetaFile" || *o.destination == "Disco");
  if (files && NamesAFolder(o.file)) {
    return Refuse(kExitUsage,
                  Format(Tr("--file '%s' names a folder, not a base name"), o.file.c_str()));
  }
  // A draft writes no export file: its records go to a private file.
  if (!o.draft) {
    if (PreflightResult r = CheckExportFile(db); !r.ok()) return r;
  }
  if (o.destination && *o.destination == "MetaFile") {
    if (PreflightResult r = CheckFolderOf(Tr("the page copies"), o.file + "001.wmf"); !r.ok())
      return r;
  }
  if (o.destination && *o.destination == "Disco") {
    const std::string pdf =
        std::filesystem::path(o.file).has_extension() ? o.file : o.file + ".pdf";
    if (PreflightResult r = CheckFolderOf(Tr("the PDF"), pdf); !r.ok()) return r;
  }
  if (o.platform.png_base) {
    if (PreflightResult r = CheckFolderOf(Tr("the page images"), *o.platform.png_base + "001.png");
        !r.ok()) {
      return r;
    }
  }
  if (AsksForPrinter(o)) {
    if (PreflightResult r = CheckPrinter(o); !r.ok()) return r;
  }
  return {};
}

}  // namespace kvd27::cli
