#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/messages.h"
#include "cli/device_dialog.h"
#include "cli/draft.h"
#include "cli/errors.h"
#include "cli/interrupt.h"
#include "cli/ledger.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "cli/preflight.h"
#include "cli/queue_file.h"
#include "cli/run_host.h"
#include "cli/summary.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "platform/cli/cli_platform.h"
#include "run/settings.h"

namespace kvd27::cli {

namespace {

// A number as a person writes one: digits with an optional sign and
// decimal point, blanks around it allowed.
bool IsNumberText(std::string_view text) {
  std::string_view t = TrimRight(TrimLeft(text));
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no
// column, so that accented descriptions keep the columns straight.
std::size_t Columns(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Pad(const std::string& s, std::size_t width) {
  std::size_t w = Columns(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

// Whether KEY VALUE may be written: the key exists (or --create adds it),
// and a Numerica setting gets a number. A key that differs from an existing
// one only in case is named, as it is most likely what was meant.
// A setting the run reads exists even before its first run has added its
// row.
bool CheckSettingWrite(Database& db, const SettingsOptions& o, std::string* error) {
  auto numeric = [&](std::string_view type) {
    if (Upper(TrimRight(type)) != "NUMERICA" || IsNumberText(*o.value)) return true;
    *error = Format(Tr("'%s' is a Numerica setting: '%s' is not a number"), o.key->c_str(),
                    o.value->c_str());
    return false;
  };
  Setting s;
  const Status got = GetSetting(db, *o.key, &s);
  if (got.ok()) return numeric(s.type);
  if (!got.IsNotFound()) {
    *error = Format(Tr("cannot read '%s': %s"), o.key->c_str(), got.message().c_str());
    return false;
  }
  if (const RunSetting* known = FindRunSetting(*o.key)) return numeric(known->type);
  if (o.create) return true;
  std::vector<std::string> keys;
  for (const RunSetting& known : kRunSettings) keys.push_back(known.key);
  std::vector<Setting> all;
  if (ListSettings(db, &all).ok()) {
    for (const Setting& other : all) keys.push_back(other.key);
  }
  for (const std::string& other : keys) {
    if (Upper(other) == Upper(*o.key)) {
      *error = Format(Tr("no setting '%s' (did you mean '%s'?); --create adds it"), o.key->c_str(),
                      other.c_str());
      return false;
    }
  }
  *error = Format(Tr("no setting '%s'; --create adds it"), o.key->c_str());
  return false;
}

// The summary, the interruption's one line and the exit status of a run.
int ReportRun(const RunOptions& o, const RunHost& host, const RunPlatform& platform,
              const CliPlatform& cli_platform, int stopped_by, const Draft* draft) {
  RunReport report;
  report.draft = draft != nullptr;
  if (draft) report.draft_export = draft->export_file();
  report.summary = LastRunSummary();
  report.response = host.GlobalResponse;
  report.outputs = cli_platform.outputs();
  report.registered = host.Registered();
  report.without_movements = host.WithoutMovements();
  report.not_printed = platform.not_printed();
  report.copies = o.copies;
  report.page_copy_failures = platform.page_copy_failures();
  report.page_list_failures = platform.page_list_failures();
  if (stopped_by != 0) report.interrupted = SignalName(stopped_by);
  int status = kExitFailure;
  if (stopped_by != 0 || report.response == 2) {
    status = kExitEndedEarly;
  } else if (report.response == 1) {
    status = report.Failures() > 0 ? kExitOutputFailed : kExitCompleted;
  }
  if (o.json) {
    PrintRunJson(report, status, stdout);
  } else if (!o.platform.quiet) {
    // The summary names agreements and files from the database: on a
    // terminal their control characters are shown, not obeyed.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* buffer = open_memstream(&text, &size);
    if (buffer) {
      PrintRunSummary(report, buffer);
      std::fclose(buffer);
      WriteForTerminal(std::string_view(text, size), stdout);
      std::free(text);
    } else {
      PrintRunSummary(report, stdout);
    }
  }
  std::fflush(stdout);
  if (stopped_by != 0) {
    std::optional<InvoiceContext> last = host.LastFinished();
    Error("run", last ? Format(Tr("interrupted (%s): stopped after %s, the last invoice finished"),
                               SignalName(stopped_by).c_str(), last->Label().c_str())
                      : Format(Tr("interrupted (%s): stopped before the first invoice"),
                               SignalName(stopped_by).c_str()));
  } else if (status == kExitFailure) {
    Error("run", Tr("the run gave no response"));
  }
  return status;
}

}  // namespace

int InitCommand(const std::vector<std::string>& args) {
  InitOptions o;
  std::string error;
  switch (ParseInitArgs(args, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(InitUsage().c_str(), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError("init", error);
    case ParseOutcome::kOk:
      break;
  }
  // A file is made when missing; a server's database must exist (its
  // administrator makes it), and init makes the tables in it. Messages show
  // a connection string without its password.
  const std::string shown = DatabaseForDisplay(o.db);
  std::unique_ptr<Database> db;
  if (Status opened = OpenDatabase(o.db, /*create=*/true, &db); !opened.ok()) {
    Error("init",
          Format(Tr("cannot create database '%s': %s"), shown.c_str(), opened.message().c_str()));
    return kExitFailure;
  }
  if (Status created = CreateSchema(*db); !created.ok()) {
    Error("init", Format(Tr("cannot create the tables in '%s': %s"), shown.c_str(),
                         created.message().c_str()));
    return kExitFailure;
  }
  if (o.demo) {
    if (Status loaded = LoadDemoData(*db); !loaded.ok()) {
      Error("init", Format(Tr("cannot load the demonstration data into '%s': %s"), shown.c_str(),
                           loaded.message().c_str()));
      return kExitFailure;
    }
  }
  std::printf(
      o.demo ? Tr("database %s ready with the demonstration data\n") : Tr("database %s ready\n"),
      shown.c_str());
  return kExitCompleted;
}

int SettingsCommand(const std::vector<std::string>& args) {
  SettingsOptions o;
  std::string error;
  switch (ParseSettingsArgs(args, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(SettingsUsage().c_str(), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError("settings", error);
    case ParseOutcome::kOk:
      break;
  }
  std::unique_ptr<Database> db = OpenExisting("settings", o.db);
  if (!db) return kExitFailure;

  if (o.key && o.value) {
    if (!CheckSettingWrite(*db, o, &error)) {
      Error("settings", error);
      return kExitFailure;
    }
    // A setting of the run not yet in the table gets its description and type.
    const RunSetting* known = FindRunSetting(*o.key);
    if (Status put = PutSetting(*db, *o.key, *o.value, known ? known->description : "",
                                known ? known->type : "");
        !put.ok()) {
      Error("settings", Format(Tr("cannot write '%s': %s"), o.key->c_str(), put.message().c_str()));
      return kExitFailure;
    }
    return kExitCompleted;
  }
  if (o.key) {
    Setting s;
    if (Status got = GetSetting(*db, *o.key, &s); !got.ok()) {
      Error("settings", got.IsNotFound() ? Format(Tr("no setting '%s'"), o.key->c_str())
                                         : Format(Tr("cannot read '%s': %s"), o.key->c_str(),
                                                  got.message().c_str()));
      return kExitFailure;
    }
    std::printf("%s\n", s.value.c_str());
    return kExitCompleted;
  }
  std::vector<Setting> all;
  if (Status listed = ListSettings(*db, &all); !listed.ok()) {
    Error("settings", Format(Tr("cannot list the settings: %s"), listed.message().c_str()));
    return kExitFailure;
  }
  Setting header{Tr("KEY"), Tr("VALUE"), Tr("DESCRIPTION"), Tr("TYPE")};
  std::size_t wk = Columns(header.key), wv = Columns(header.value), wt = Columns(header.type);
  for (const Setting& s : all) {
    wk = std::max(wk, Columns(s.key));
    wv = std::max(wv, Columns(s.value));
    wt = std::max(wt, Columns(s.type));
  }
  auto row = [&](const Setting& s) {
    std::string line =
        Pad(s.key, wk) + "  " + Pad(s.value, wv) + "  " + Pad(s.type, wt) + "  " + s.description;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  };
  row(header);
  for (const Setting& s : all) row(s);
  return kExitCompleted;
}

int RunCommand(const std::vector<std::string>& args) {
  RunOptions o;
  std::string error;
  switch (ParseRunArgs(args, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(RunUsage().c_str(), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError("run", error);
    case ParseOutcome::kOk:
      break;
  }

  const bool global = IsGlobalRequest(o.request);
  InfoStream info(o.platform.quiet, o.json);
  Globals glo;
  if (o.queue_file) {
    if (!global) {
      Error("run", Tr("--queue is ignored: the request names one agreement"));
    } else {
      switch (ReadQueueFile(*o.queue_file, &glo.qcnv, &error)) {
        case QueueRead::kOk:
          break;
        case QueueRead::kBadLine:
          return UsageError("run", error);
        case QueueRead::kCannotRead:
          Error("run", error);
          return kExitFailure;
      }
    }
  }

  std::unique_ptr<Database> db = OpenExisting("run", o.db);
  if (!db) return kExitFailure;
  if (global && !o.queue_file) {
    if (Status loaded = LoadPeriodQueue(*db, &glo.qcnv); !loaded.ok()) {
      Error("run",
            Format(Tr("cannot read the agreement periods (CPV): %s"), loaded.message().c_str()));
      return kExitFailure;
    }
  }

  // A period is invoiced once unless the operator asks again: the module
  // never sees one invoiced already.
  if (!o.again) {
    RunReport none;
    switch (LeaveOutInvoiced(*db, o.request, global, o.company, &glo.qcnv, info.get())) {
      case Billable::kRun:
        break;
      case Billable::kNothing:
        none.nothing_to_bill = true;
        if (o.json) PrintRunJson(none, kExitCompleted, stdout);
        return kExitCompleted;
      case Billable::kInvoiced:
        if (o.json) PrintRunJson(none, kExitEndedEarly, stdout);
        return kExitEndedEarly;
      case Billable::kCannotRead:
        return kExitFailure;
    }
  }
  // An export file that lacks registered invoices of its last run (a run
  // killed or a machine stopped) is not replaced: this run would keep it
  // under a dated name and the command that completes it would then write
  // to the wrong file. The operator completes it first.
  if (const std::string file = ConfiguredExportFile(*db); !file.empty()) {
    if (ReportMissingExport(*db, DatabaseForDisplay(o.db), file, stderr, /*quick=*/true) > 0) {
      Error("run", Format(Tr("the export file %s lacks invoices of its last run: complete it with "
                             "the command above (or move it away), then run again"),
                          file.c_str()));
      return kExitFailure;
    }
  }

  glo.string = o.request;
  glo.usuario = o.user;
  glo.ciausr = o.company;
  glo.grupo = o.group;

  if (PreflightResult checked = CheckOutputTargets(o, *db); !checked.ok()) {
    return checked.exit_status == kExitUsage ? UsageError("run", checked.message)
                                             : (Error("run", checked.message), kExitFailure);
  }

  std::optional<Draft> draft;
  if (o.draft) draft.emplace(o, *db);
  Console console = Console::Standard();
  CliPlatform cli_platform(o.platform, console);
  if (o.printer) cli_platform.Printer().device = *o.printer;
  RunHost host(*db, glo,
               global ? MakeDeviceDialog(o, console, &cli_platform.Printer())
                      : AskDeviceFirst(o, console, &cli_platform.Printer()));
  if (o.currency_singular) host.SetCurrencyWords(*o.currency_singular, *o.currency_plural);
  host.InvoiceAgain(o.again);
  if (draft) draft->Prepare(host);
  RunPlatform platform(cli_platform, host,
                       o.print_chosen ? std::optional<bool>(o.platform.print) : std::nullopt);

  int stopped_by = 0;
  {
    InterruptGuard guard(&glo.qcnv, o.db);
    BindThread(&host, &platform);
    KVD27();
    BindThread(nullptr, nullptr);
    // A run ended early leaves pages in flight: the summary counts them.
    platform.SettlePages();
    host.RunEnded();
    stopped_by = guard.Signal();
  }
  PrintLeftOutMeanwhile(host.LeftOut(), info.get());
  return ReportRun(o, host, platform, cli_platform, stopped_by, draft ? &*draft : nullptr);
}

}  // namespace kvd27::cli
