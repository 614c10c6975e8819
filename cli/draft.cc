/*
 * The constructor stamps the options and chooses a temporary file for the export records, Prepare
 * passes that choice to the host, and the destructor deletes the folder. The Draft must therefore
 * outlive the run on that host. PrintDraftLines needs no Draft and works from the RunReport alone.
 */
#include "cli/draft.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/messages.h"
#include "cli/summary.h"

namespace kvd27::cli {

Draft::Draft(RunOptions& options, Database& db) {
  options.platform.stamp = kDraftStamp;
  Setting s;
  // A setting that cannot be read counts as none: export_file_ stays empty and no folder is made.
  if (GetSetting(db, "KVD27:Archivo", &s).ok()) export_file_ = std::string(TrimRight(s.value));
  if (export_file_.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvd27-draft-XXXXXX";
  // mkdtemp fills in the six X's in place and creates the folder for this user only. On failure
  // folder_ and records_ stay empty, while export_file_ keeps the configured name.
  if (mkdtemp(folder.data()) == nullptr) return;
  folder_ = folder;
  records_ = folder_ + "/" + std::filesystem::path(export_file_).filename().string();
}

Draft::~Draft() {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void Draft::Prepare(LocalHost& host) const {
  host.Draft(true);
  // Without a private file (no folder could be made) no records are
  // written at all: the shared file is never the draft's.
  host.SetLocalSetting("KVD27:Archivo", records_);
}

void PrintDraftLines(const RunReport& r, std::FILE* out) {
  const RunSummary& s = r.summary;
  std::fprintf(out,
               Tr("draft: pages stamped %s; nothing numbered, registered, exported or written\n"),
               kDraftStamp);
  // Without the list of numbers, only the count from the summary can be told.
  if (r.registered.empty()) {
    std::fprintf(out,
                 TrN("a run would register: %d invoice\n", "a run would register: %d invoices\n",
                     static_cast<unsigned long>(s.registered)),
                 s.registered);
  } else {
    std::fprintf(out,
                 TrN("a run would register: %d invoice (%s as the counter stands)\n",
                     "a run would register: %d invoices (%s as the counter stands)\n",
                     static_cast<unsigned long>(s.registered)),
                 s.registered, NumberRanges(r.registered).c_str());
  }
  std::fprintf(out, Tr("net total: %.2f\n"), s.net_total);
  if (!r.draft_export.empty()) {
    std::fprintf(out, Tr("a run would export: %lld records to %s\n"),
                 static_cast<long long>(s.export_records), r.draft_export.c_str());
  }
}

}  // namespace kvd27::cli
