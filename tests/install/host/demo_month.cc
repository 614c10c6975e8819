// A host that embeds the module: the demonstration month in a new SQLite
// file, billed by one GLOBAL run whose pages go to a screen it never shows.
// Usage: demo_month FILE.db (the export file is written beside it as the
// setting KVD27:Archivo names it, in the working folder).
#include <cstdio>
#include <memory>

#include "base/numtext.h"
#include "db/sqlite/sqlite_database.h"
#include "host/local/local_host.h"
#include "platform/platform.h"
#include "run/kvd27.h"

// The platform: no person at it. Messages go to standard error; the
// preview closes at once, so nothing is printed.
struct Unattended : kvd27::Platform {
  kvd27::PrinterSettings printer;
  kvd27::Date Today() override { return kvd27::YmdToDay(2026, 11, 30); }
  kvd27::Long Clock() override { return 1; }
  void Message(std::string_view text, std::string_view, bool) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  void Stop(std::string_view text) override { Message(text, "", false); }
  void ProgressOpen(std::string_view, std::string_view) override {}
  void ProgressClose() override {}
  kvd27::PrinterSettings& Printer() override { return printer; }
  kvd27::PageCapture PageCapturer() override { return {}; }
  bool RetainsPageModels() override { return false; }
  bool Flush(const kvd27::Report&, const kvd27::PageQueue&) override { return true; }
  bool Preview(const kvd27::Report&, const kvd27::PageQueue&, bool, bool, int, int, int,
               int) override {
    return false;
  }
};

int main(int argc, char** argv) {
  std::unique_ptr<kvd27::Database> db;
  if (argc != 2 || !kvd27::OpenSqliteDatabase(argv[1], true, &db).ok() ||
      !kvd27::CreateSchema(*db).ok() || !kvd27::LoadDemoData(*db).ok())
    return 1;
  kvd27::Globals glo;
  if (!kvd27::LoadPeriodQueue(*db, &glo.qcnv).ok()) return 1;
  glo.string = "GLOBAL";
  kvd27::LocalHost host(*db, glo, [](kvd27::PrtGlobals& prt) {
    prt.proceso = "demo_month";
    prt.destino = "Pantalla";
  });
  Unattended platform;
  kvd27::BindThread(&host, &platform);
  KVD27();
  kvd27::BindThread(nullptr, nullptr);
  const kvd27::RunSummary& s = kvd27::LastRunSummary();
  std::printf("response %d\ninvoices %d\nregistered %d\nexport file %s\nexport records %lld\n",
              host.GlobalResponse, s.invoices, s.registered, s.export_file.c_str(),
              static_cast<long long>(s.export_records));
  return host.GlobalResponse == 1 ? 0 : 1;
}
