#include "cli/commands.h"

#include <algorithm>
#include <memory>

#include "cli/device_dialog.h"
#include "cli/ledger.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "cli/queue_file.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "platform/cli/cli_platform.h"

namespace kvd27::cli {

namespace {

void Error(const char* command, const std::string& text) {
  std::fprintf(stderr, "kvd27 %s: %s\n", command, text.c_str());
}

int UsageError(const char* command, const std::string& text) {
  Error(command, text);
  std::fprintf(stderr, "Try 'kvd27 %s --help'.\n", command);
  return kExitUsage;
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

std::unique_ptr<Database> OpenExisting(const char* command, const std::string& db) {
  std::unique_ptr<Database> d;
  if (Status opened = OpenDatabase(db, /*create=*/false, &d); !opened.ok()) {
    Error(command, "cannot open database '" + DatabaseForDisplay(db) + "': " + opened.message());
  }
  return d;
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
    Error("init", "cannot create database '" + shown + "': " + opened.message());
    return kExitFailure;
  }
  if (Status created = CreateSchema(*db); !created.ok()) {
    Error("init", "cannot create the tables in '" + shown + "': " + created.message());
    return kExitFailure;
  }
  if (o.demo) {
    if (Status loaded = LoadDemoData(*db); !loaded.ok()) {
      Error("init", "cannot load the demonstration data into '" + shown + "': " + loaded.message());
      return kExitFailure;
    }
  }
  std::printf("database %s ready%s\n", shown.c_str(), o.demo ? " with the demonstration data" : "");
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
    if (Status put = PutSetting(*db, *o.key, *o.value); !put.ok()) {
      Error("settings", "cannot write '" + *o.key + "': " + put.message());
      return kExitFailure;
    }
    return kExitCompleted;
  }
  if (o.key) {
    Setting s;
    if (Status got = GetSetting(*db, *o.key, &s); !got.ok()) {
      Error("settings", got.IsNotFound() ? "no setting '" + *o.key + "'"
                                         : "cannot read '" + *o.key + "': " + got.message());
      return kExitFailure;
    }
    std::printf("%s\n", s.value.c_str());
    return kExitCompleted;
  }
  std::vector<Setting> all;
  if (Status listed = ListSettings(*db, &all); !listed.ok()) {
    Error("settings", "cannot list the settings: " + listed.message());
    return kExitFailure;
  }
  Setting header{"KEY", "VALUE", "DESCRIPTION", "TYPE"};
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

void PrintRunSummary(const RunSummary& summary, int response, std::FILE* out,
                     const CliOutputs* outputs) {
  std::fprintf(out, "invoices printed: %d\n", summary.invoices);
  std::fprintf(out, "invoices registered: %d\n", summary.registered);
  std::fprintf(out, "pages: %d\n", summary.pages);
  if (!summary.export_file.empty()) {
    std::fprintf(out, "export file: %s (%lld records)\n", summary.export_file.c_str(),
                 static_cast<long long>(summary.export_records));
  }
  if (!summary.kept_export.empty()) {
    std::fprintf(out, "kept earlier export file: %s\n", summary.kept_export.c_str());
  }
  if (summary.page_copies > 0) {
    std::fprintf(out, "page copies: %d (%s ... %s)\n", summary.page_copies,
                 summary.first_copy.c_str(), summary.last_copy.c_str());
  }
  if (!summary.page_list.empty()) std::fprintf(out, "page list: %s\n", summary.page_list.c_str());
  if (outputs) {
    if (!outputs->printed_pdf.empty()) {
      std::fprintf(out, "printed to file: %s\n", outputs->printed_pdf.c_str());
    }
    if (!outputs->printed_to.empty()) {
      std::fprintf(out, "printed on %s (job %d)\n", outputs->printed_to.c_str(),
                   outputs->printed_job);
    }
    if (!outputs->png_files.empty()) {
      std::fprintf(out, "page images: %s ... (%zu)\n", outputs->png_files.front().c_str(),
                   outputs->png_files.size());
    }
  }
  if (response == 1) {
    std::fputs("response 1 (completed)\n", out);
  } else if (response == 2) {
    std::fputs("response 2 (ended early)\n", out);
  } else {
    std::fprintf(out, "response %d (no run)\n", response);
  }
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
  Globals glo;
  if (o.queue_file) {
    if (!global) {
      Error("run", "--queue is ignored: the request names one agreement");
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
      Error("run", "cannot read the agreement periods (CPV): " + loaded.message());
      return kExitFailure;
    }
  }

  // A period is invoiced once unless the operator asks again: the module
  // never sees one invoiced already.
  if (!o.again) {
    switch (LeaveOutInvoiced(*db, o.request, global, o.company, &glo.qcnv, stdout)) {
      case Billable::kRun:
        break;
      case Billable::kNothing:
        return kExitCompleted;
      case Billable::kInvoiced:
        return kExitEndedEarly;
      case Billable::kCannotRead:
        return kExitFailure;
    }
  }
  // What a killed run left out of its export file is said before this run
  // keeps that file under a dated name.
  if (const std::string file = ConfiguredExportFile(*db); !file.empty()) {
    (void)ReportMissingExport(*db, DatabaseForDisplay(o.db), file, stderr);
  }

  glo.string = o.request;
  glo.usuario = o.user;
  glo.ciausr = o.company;
  glo.grupo = o.group;

  Console console = Console::Standard();
  CliPlatform platform(o.platform, console);
  if (o.printer) platform.Printer().device = *o.printer;
  LocalHost host(*db, glo,
                 global ? MakeDeviceDialog(o, console, &platform.Printer())
                        : AskDeviceFirst(o, console, &platform.Printer()));
  if (o.currency_singular) host.SetCurrencyWords(*o.currency_singular, *o.currency_plural);
  host.InvoiceAgain(o.again);

  BindThread(&host, &platform);
  KVD27();
  BindThread(nullptr, nullptr);

  const int response = host.GlobalResponse;
  PrintLeftOutMeanwhile(host.LeftOut(), stdout);
  PrintRunSummary(LastRunSummary(), response, stdout, &platform.outputs());
  if (response == 1) return kExitCompleted;
  if (response == 2) return kExitEndedEarly;
  Error("run", "the run gave no response");
  return kExitFailure;
}

}  // namespace kvd27::cli
