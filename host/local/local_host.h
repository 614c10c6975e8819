// The host application that ships with the module: the host files as
// tables of an SQL database (SQLite file by default), the utility
// functions and the device dialog hook.
#ifndef KVD27_HOST_LOCAL_LOCAL_HOST_H_
#define KVD27_HOST_LOCAL_LOCAL_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "host/host.h"

namespace kvd27 {

class Database;  // db/database.h

// The host database's schema on SQLite (host/local/schema_sqlite.sql) and on
// PostgreSQL (host/local/schema_postgresql.sql), built into the program: one
// CREATE statement per table and index, each idempotent.
std::string_view HostSchemaSql();
std::string_view PostgresSchemaSql();

// Creates the host tables (idempotent).
Status CreateSchema(Database& db);
// Fills a small demonstration set: a handful of agreements of one period.
Status LoadDemoData(Database& db);

// The settings store (table VSV).
struct Setting {
  std::string key, value, description, type;
};
Status ListSettings(Database& db, std::vector<Setting>* out);
// kNotFound when the key has no row.
Status GetSetting(Database& db, const std::string& key, Setting* out);
Status PutSetting(Database& db, const std::string& key, const std::string& value,
                  const std::string& description = "", const std::string& type = "");

// Every CPV row, ordered by CONVENIO, ANO, MES, PRD: the agreement queue of
// a global run when the host names none.
Status LoadPeriodQueue(Database& db, AgreementQueue* out);

// ---- the run's ledger (local_host_ledger.cc) ----
// The ledger's part of the schema (the end of HostSchemaSql() or
// PostgresSchemaSql(), from its marker line): what the host makes on first
// use.
std::string_view LedgerSchemaSql(std::string_view backend);
// The invoice numbers FCT holds more than once for one company and kind,
// which keep its unique key (FCT_N_FACTURA) from being made, named in
// *named ("company '01', kind 'C', number 7: 2 rows; ..."); "" when there
// are none or FCT does not exist yet.
Status DuplicateInvoiceNumbers(Database& db, std::string* named);
// Which of `keys` (FCT:CNSFCT texts) are registered: N_FACTURA by key (the
// first registered where a key has several).
Status FindInvoicedKeys(Database& db, const std::vector<std::string>& keys,
                        std::unordered_map<std::string, std::string>* out);
// One invoice's export records as the run committed them with it.
struct LedgerInvoice {
  std::int64_t number = 0;  // KVD27_ARC.CONSECUTIVO
  std::int64_t records = 0;
  std::string text;  // the records, each ended by CR LF
};
// The invoices of the last run that wrote the export file `file` (host and
// absolute path, as LedgerFileName gives it), in the order they were
// committed; *run is "" and *out empty when no run wrote it. A database
// without the ledger's tables has none.
Status LoadLastRunOfFile(Database& db, const std::string& file, std::string* run,
                         std::vector<LedgerInvoice>* out);
// How many export records the last run that wrote `file` kept (*run as
// above): what a complete file holds, told without reading the records.
Status CountLastRunOfFile(Database& db, const std::string& file, std::string* run,
                          std::int64_t* records);
// The export records of the invoices numbered first to last, by number.
Status LoadLedgerInvoices(Database& db, std::int64_t first, std::int64_t last,
                          std::vector<LedgerInvoice>* out);
// ---- what the registrations kept, read back (invoice_lists.cc) ----
// The page kept with an invoice (KVD27_PAGINA with its KVD27_DISENO).
struct KeptPage {
  std::int64_t number = 0;
  std::string layout, texts;  // platform/page_text.h
};
// The pages of the invoices numbered first to last, by number; a number
// registered without one (before pages were kept) has none in *out.
Status LoadKeptPages(Database& db, std::int64_t first, std::int64_t last,
                     std::vector<KeptPage>* out);

// A registered invoice as `kvd27 invoices` lists it.
struct RegisteredInvoice {
  std::int64_t number = 0;                              // FCT:N_FACTURA
  std::int64_t date = 0;                                // FCT:FECHA, a day number
  std::string key;                                      // FCT:CNSFCT, COMPANY#AGREEMENT#YYYY#MM#PP
  std::string company, agreement, year, month, period;  // from the key
  std::string nit, name;                                // FCT:NIT and the client's PRO:NOMBRE
  bool has_net = false;  // registered with its page (and so its net total)
  double net = 0;
};
struct InvoiceFilter {
  std::string agreement;            // "" any
  std::string year, month, period;  // "" any
  std::int64_t first = 0, last = INT64_MAX;
};
// The registered invoices the filter takes, by number.
Status ListRegisteredInvoices(Database& db, const InvoiceFilter& filter,
                              std::vector<RegisteredInvoice>* out);

// A period of the agreement queue (CPV) that no invoice is registered for
// under company `cia`, with its movements (MLC).
struct PendingPeriod {
  std::string agreement, year, month, period;
  std::int64_t movements = 0;
  double total = 0;  // the sum of the movements' MLC:VALOR
};
// The periods still to bill, in CPV order; `filter`'s agreement, year,
// month and period narrow them (its numbers are not used).
Status ListPendingPeriods(Database& db, const std::string& cia, const InvoiceFilter& filter,
                          std::vector<PendingPeriod>* out);

// The trace lines (RRU) in order; the last `last` of them when it is not 0.
struct TraceLine {
  std::int64_t id = 0;
  std::string text;
};
Status ListTraceLines(Database& db, std::int64_t last, std::vector<TraceLine>* out);

// "desk1:/srv/office/contabilidad.txt": an export file as the ledger names
// it, the name made absolute against the working folder.
std::string LedgerFileName(const std::string& name);

// The host over a Database (which must outlive it). Keys and stored texts
// carry no trailing blanks. A pass-through request is read whole when it is
// set; Next hands out its rows. OGENCNS leaves its transaction open until
// the AppendFCT that registers the invoice commits it (a failed insert, the
// next OGENCNS or the destructor rolls it back), so numbers are gapless and
// unique across connections. LEERVSV adds a missing key with an empty value.
// An invoice's variables are read consistently: VARCPTVGEN reads all of an
// agreement's variables at once and keeps them until the next O_CARGARCAD
// (the start of the next invoice's format) or another agreement; the sign
// table is loaded again only when CAD or LGJ have changed.
class LocalHost : public Host {
 public:
  // The device dialog fills the PRT: globals (blank PROCESO = cancelled).
  using DeviceDialog = std::function<void(PrtGlobals&)>;

  LocalHost(Database& db, Globals& glo, DeviceDialog dialog);
  ~LocalHost() override;

  // Where warnings go: standard error, one line each, unless changed.
  using WarningSink = std::function<void(std::string_view)>;
  void SetWarningSink(WarningSink sink);

  // Currency words of O_LETRAS ("PESO" / "PESOS" unless changed).
  void SetCurrencyWords(std::string singular, std::string plural);
  // A setting this host answers itself: LEERVSV gives `value` for `key`
  // without reading or adding a VSV row. For the desks of a shared
  // installation that need their own value, such as their own export file.
  void SetLocalSetting(const std::string& key, std::string value);

  // Registers an invoice even where one of its key is registered already
  // (the operator asked for the period again). Off by default: AppendFCT
  // then refuses a key an FCT row holds (AlreadyInvoiced), as seen from
  // inside the transaction that draws the number, which the counter's write
  // lock serialises, so that runs at once never register one key twice.
  void InvoiceAgain(bool again);
  // A draft: the run goes as a real one and the host writes nothing. A
  // number is read, never drawn (the counter's value plus the invoices of
  // the draft so far: what a run now would draw), no invoice, export
  // record, page, trace line or missing setting is written, and the key of
  // a period invoiced already is still refused, as a real run refuses it.
  void Draft(bool on);
  // The periods the last call of the run left out because another run had
  // registered them meanwhile: their key and the number of that invoice.
  struct LeftOutPeriod {
    std::string key, invoice;
  };
  const std::vector<LeftOutPeriod>& LeftOut() const;

  // The relation operations in call order: "open CAD", ..., "close MLC".
  const std::vector<std::string>& RelationLog() const;
  // True between an OGENCNS that drew a number and the AppendFCT that
  // commits it (or the rollback that drops it).
  bool NumberPending() const;

  Globals& glo() override;
  void Open(HostFile f) override;
  void Close(HostFile f) override;
  bool SetSql(HostFile f, std::string_view sql) override;
  bool Next(HostFile f) override;
  std::string ErrorText() override;
  std::string FileErrorText() override;
  bool GetCPTV() override;
  bool GetCPV() override;
  bool GetPRO() override;
  bool FetchDTS() override;
  bool AppendFCT() override;
  bool AlreadyInvoiced() const override;
  bool CommitInvoice(std::string_view records) override;
  bool KeepsPages() const override;
  void InvoicePage(std::string_view layout, std::string_view texts, Real net_total) override;
  bool RegistrationsDurable(bool now) override;
  void AppendRRU() override;
  std::string Leervsv(std::string_view key, Byte flag, std::string_view description,
                      std::string_view type, std::string_view initial) override;
  std::string Fnsqlfmt(std::string_view value) override;
  std::string Varcptvgen(std::string_view convenio, std::string_view concepto,
                         std::string_view name, Byte flag) override;
  void OCargarcad() override;
  bool Ogencns() override;
  std::string OLetras(std::int64_t amount) override;
  void Warning(std::string_view text) override;
  void OGetdev() override;

 protected:
  // The invoices kept by CommitInvoice since the last call were committed
  // (`committed`), or were lost with their transaction and are not
  // registered. On a database whose commits are synced in groups
  // (Database::CommitsNeedSync) the invoices of a group share one
  // transaction, committed when the group is due (RegistrationsDurable);
  // elsewhere each CommitInvoice commits its own.
  virtual void InvoicesSettled(bool committed) { (void)committed; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The amount in Spanish words as invoices write it, upper case with
// accents: "MIL OCHOCIENTOS NOVENTA Y SEIS PESOS".
std::string SpanishAmountInWords(std::int64_t amount, const std::string& singular,
                                 const std::string& plural);

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_LOCAL_HOST_H_
