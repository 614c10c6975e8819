// One run of the kvd27 command's host and platform with every text it takes
// from outside: the queue file and the request as the command reads them,
// and the database texts of one invoice (client name, tax id, address,
// phone, the period's message, the cost centre, the line descriptions).
// The invoice's rows are made for the period the queue's first entry (or
// the request) names, in a fresh set of rows of an SQLite file; the pages
// go to page copies in a folder (MetaFile). Properties: the run never
// crashes and always responds; the numbers registered are 1 to n with one
// invoice row each and the run names exactly those; the export file holds
// exactly the records committed with them (Windows-1252), each 146
// characters, one byte each, ended by CR LF, and found whole where the
// ledger splits the file at CR LF; each page copy is a placeable metafile
// and the page list names the copies in order.
//
// Input: the fields separated by 0x1F: queue file, request, PRO:NOMBRE,
// PRO:NITNUM, PRO:DV, PRO:DIRECCION, PRO:TELEFONO, CPV:MENSAJE,
// DTS:DESCRIPCION, then the descriptions of lines 1 to 13, one a line.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/windows1252.h"
#include "cli/options.h"
#include "cli/queue_file.h"
#include "cli/run_host.h"
#include "fuzz/harness.h"
#include "run/kvd27.h"

namespace kvd27::fuzz {
namespace {

enum Field {
  kQueue,
  kRequest,
  kNombre,
  kNitnum,
  kDv,
  kDireccion,
  kTelefono,
  kMensaje,
  kCentro,
  kDescriptions,
  kFields
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Out() { return Folder() + "/out"; }
std::string ExportName() { return Out() + "/contabilidad.txt"; }

Database& TheDatabase() {
  static std::unique_ptr<Database> db = [] {
    auto d = NewDatabase("invoice.db");
    LoadExample(*d);
    Exec(*d, "UPDATE VSV SET VALOR = " + QuotedLiteral(ExportName()) +
                 " WHERE CLAVE = 'KVD27:Archivo'");
    return d;
  }();
  return *db;
}

// Runs `sql` with the texts bound in order.
void Insert(Database& db, const std::string& sql, const std::vector<std::string_view>& texts) {
  std::unique_ptr<Statement> s;
  Status prepared = db.Prepare(sql, &s);
  Check(prepared.ok(), prepared.message());
  for (std::size_t i = 0; i < texts.size(); ++i) s->BindText(static_cast<int>(i + 1), texts[i]);
  Check(s->Step() == Statement::StepResult::kDone, sql + ": " + s->status().message());
}

// The rows of one invoice of period `q` with the input's texts, and
// nothing of an earlier input.
void LoadInvoice(Database& db, const QcnvEntry& q, const std::vector<std::string>& f) {
  Exec(db,
       "DELETE FROM MLC; DELETE FROM PRO; DELETE FROM DTS; DELETE FROM CPV; DELETE FROM CPTV;"
       "DELETE FROM VCP; DELETE FROM CRG; DELETE FROM FCT; DELETE FROM CNS; DELETE FROM RRU;"
       "DELETE FROM KVD27_ARC; DELETE FROM KVD27_CORRIDA;");
  const std::string_view c = q.convenio.trimmed(), a = q.ano.trimmed(), m = q.mes.trimmed(),
                         p = q.prd.trimmed();
  const std::vector<std::string> lines = Split(f[kDescriptions], '\n');
  for (int n = 1; n <= 13; ++n) {
    const std::string desc =
        static_cast<std::size_t>(n) <= lines.size() ? lines[static_cast<std::size_t>(n - 1)] : "";
    Insert(db,
           "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
           "NATURALEZA) VALUES ('F1', " +
               std::to_string(n) + ", " + (n == 2 ? "'N2'" : "''") + ", 'G" + std::to_string(n) +
               "', ?, '110505" + std::to_string(n) + "', " + (n == 13 ? "1, 'CR'" : "0, 'DB'") +
               ")",
           {desc});
  }
  for (const char* row : {"'S1', 1000", "'S2', 200", "'S3', 50", "'S6', 300", "'S7', 70"}) {
    Insert(db,
           std::string("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
                       "VALUES (?, ?, ?, ?, '900', ") +
               row + ")",
           {c, a, m, p});
  }
  Insert(db,
         "INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO) "
         "VALUES ('900', ?, ?, ?, ?, ?)",
         {f[kNombre], f[kNitnum], f[kDv], f[kDireccion], f[kTelefono]});
  Insert(db, "INSERT INTO DTS (TIPO, CODIGO, DESCRIPCION) VALUES ('Grupo', ?, ?)", {c, f[kCentro]});
  Insert(db,
         "INSERT INTO CPV (CONVENIO, ANO, MES, PRD, MENSAJE, FECHA) VALUES (?, ?, ?, ?, ?, 80630)",
         {c, a, m, p, f[kMensaje]});
  Insert(db, "INSERT INTO CPTV (CONCEPTO, CONVENIO) VALUES ('C4', ?)", {c});
  Insert(db,
         "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES "
         "(?1, 'C4', 'LCV:factor', '100000'), (?1, 'C4', 'LCV:OPERACION', '%'), "
         "(?1, 'DV', 'LCV:Dias_Ven', '30')",
         {c});
}

std::vector<std::string> Column(Database& db, const std::string& sql) {
  std::unique_ptr<Statement> s;
  Status prepared = db.Prepare(sql, &s);
  Check(prepared.ok(), prepared.message());
  std::vector<std::string> out;
  while (s->Step() == Statement::StepResult::kRow) out.emplace_back(s->ColumnText(0));
  return out;
}

FILE* Null() {
  static FILE* f = std::fopen("/dev/null", "r+");
  Check(f != nullptr, "cannot open /dev/null");
  return f;
}

}  // namespace
}  // namespace kvd27::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvd27;
  using namespace kvd27::fuzz;
  if (size > 4096) return 0;
  std::vector<std::string> f =
      Split(std::string_view(reinterpret_cast<const char*>(data), size), '\x1f');
  if (f.size() > kFields) return 0;
  f.resize(kFields);
  Database& db = TheDatabase();

  // The request and the queue as the command takes them.
  Globals glo;
  const std::string queue_path = Folder() + "/queue.txt";
  {
    FILE* q = std::fopen(queue_path.c_str(), "wb");
    Check(q != nullptr, "cannot write the queue file");
    Check(std::fwrite(f[kQueue].data(), 1, f[kQueue].size(), q) == f[kQueue].size(), "short");
    std::fclose(q);
  }
  QcnvEntry period;
  const bool global = cli::IsGlobalRequest(f[kRequest]);
  if (global) {
    std::string error;
    if (cli::ReadQueueFile(queue_path, &glo.qcnv, &error) != cli::QueueRead::kOk) return 0;
    if (!glo.qcnv.empty()) period = glo.qcnv[0];
  } else if (!cli::ParseQueueLine(f[kRequest], &period)) {
    period = QcnvEntry{};
    period.convenio = "CNV001";
    period.ano = "2021";
    period.mes = "09";
    period.prd = "01";
  }
  LoadInvoice(db, period, f);
  std::error_code ec;
  std::filesystem::remove_all(Out(), ec);
  std::filesystem::create_directories(Out());

  glo.string = f[kRequest];
  glo.usuario = "fuzz";
  glo.ciausr = "01";
  CliPlatformOptions options;
  options.fixed_date = 80630;
  options.on_stop = OnStop::kContinue;
  Console console;
  console.in = Null();
  console.err = Null();
  CliPlatform cli_platform(options, console);
  cli::RunHost host(db, glo, [](PrtGlobals& prt) {
    prt = PrtGlobals{};
    prt.proceso = "fuzz";
    prt.destino = "MetaFile";
    prt.tmpfile = Out() + "/FACT";
    prt.ncopias = 1;
  });
  host.SetWarningSink([](std::string_view) {});
  cli::RunPlatform platform(cli_platform, host, false);
  BindThread(&host, &platform);
  KVD27();
  BindThread(nullptr, nullptr);
  host.RunEnded();
  const RunSummary& summary = LastRunSummary();
  Check(host.GlobalResponse == 1 || host.GlobalResponse == 2, "the run gave no response");

  // Numbers 1 to n, one row each, and the run names those.
  const std::vector<std::string> numbers =
      Column(db, "SELECT CAST(N_FACTURA AS INTEGER) FROM FCT ORDER BY CAST(N_FACTURA AS INTEGER)");
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    Check(numbers[i] == std::to_string(i + 1), "the registered numbers have a gap");
  }
  const std::vector<std::string> counter = Column(db, "SELECT CONSECUTIVO FROM CNS");
  Check(counter.size() <= 1 &&
            (counter.empty() ? numbers.empty() : counter[0] == std::to_string(numbers.size())),
        "the counter is not the last number registered");
  Check(static_cast<std::size_t>(summary.registered) == numbers.size(),
        "the summary counts other invoices than FCT holds");
  Check(host.Registered().size() == numbers.size(), "the run names other numbers than FCT holds");
  std::int64_t expected = 0;
  host.Registered().ForEach(
      [&](std::int64_t n) { Check(n == ++expected, "the run names other numbers"); });

  // The export file is what was committed, record by record.
  std::string committed;
  for (const std::string& t : Column(db, "SELECT TEXTO FROM KVD27_ARC ORDER BY CONSECUTIVO")) {
    committed += t;
  }
  const std::string file = ReadAll(ExportName());
  Check(file == ToWindows1252(committed), "the export file is not what was committed");
  Check(file.size() % 148 == 0 &&
            static_cast<std::int64_t>(file.size() / 148) == summary.export_records,
        "the export file holds " + std::to_string(file.size()) + " bytes for " +
            std::to_string(summary.export_records) + " records");
  for (std::size_t at = 0; at < file.size(); at += 148) {
    Check(file.find("\r\n", at) == at + 146, "a record is not found whole at its CR LF");
  }

  // The page copies and their list, made once the run has completed.
  const int copies = summary.page_copies;
  Check(host.GlobalResponse != 1 || copies == summary.pages, "a page has no copy");
  std::string list;
  for (int n = 1; n <= copies; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FACT%03d.wmf", n);
    const std::string page = ReadAll(Out() + "/" + name);
    Check(page.compare(0, 4, "\xd7\xcd\xc6\x9a") == 0, std::string(name) + " is no metafile");
    list += Out() + "/" + name + "\r\n";
  }
  if (copies > 0) {
    const std::string wsy = ReadAll(Out() + "/FACT.wsy");
    Check(
        wsy.size() >= list.size() && wsy.compare(wsy.size() - list.size(), list.size(), list) == 0,
        "the page list does not name the copies in order");
  }
  return 0;
}
