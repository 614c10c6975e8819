// One invoicing run: the working storage of a call of KVD27 and the
// routines that act on it. The routines take no arguments; they read and
// write the working storage, the host's record buffers and the line index
// Ix, as the run's steps hand over to each other.
//
// Routines that can end the call return Flow::kEnded after the return
// routine has run; their callers stop at once and unwind to the release
// step (the destructor).
#ifndef KVD27_RUN_RUN_H_
#define KVD27_RUN_RUN_H_

#include <array>
#include <cassert>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/textfile.h"
#include "base/types.h"
#include "run/kvd27.h"

namespace kvd27 {

enum class [[nodiscard]] Flow{kGoOn, kEnded};

// The working record LOC (fields 1-43 in their record order), then the
// LOC: procedure locals and LOC:ENCQCAD of the counters block.
struct Loc {
  CString<13> CONVENIO;     // LOC:CONVENIO     agreement of the invoice being built
  CString<5> ANO;           // LOC:ANO          year (individual mode)
  CString<3> MES;           // LOC:MES          month (individual mode)
  CString<3> PRD;           // LOC:PRD          period (individual mode)
  CString<61> EMPPRO;       // LOC:EMPPRO       third party name
  CString<21> NIT;          // LOC:NIT          tax id with check digit
  CString<41> DIR;          // LOC:DIR          address
  CString<13> TEL;          // LOC:TEL          phone
  Date F_FACTURA = 0;       // LOC:F_FACTURA    invoice date
  CString<61> MENSAJE;      // LOC:MENSAJE      message of the agreement period
  Real VALOR = 0;           // LOC:VALOR        working amount
  std::int64_t VLRPAG = 0;  // LOC:VLRPAG       DECIMAL(13,0), unused
  CString<5> AGRUPACION;    // LOC:AGRUPACION   group code being matched
  Byte SINLIQ = 0;          // LOC:SINLIQ       unused
  String<40> NOTA;          // LOC:NOTA         unused
  String<12> STRING;        // LOC:STRING       unused
  Real SUBTOTAL = 0;        // LOC:SUBTOTAL     invoicing subtotal
  Real DEVENGADOS = 0;      // LOC:DEVENGADOS   total of salary accruals
  Real TOTALFACT = 0;       // LOC:TOTALFACT    total invoiced
  Real TOTALNETO = 0;       // LOC:TOTALNETO    net amount to pay
  String<30> FIRMA;         // LOC:FIRMA        first part of the concept line
  String<30> FIRMA1;        // LOC:FIRMA1       second part of the concept line
  String<70> FIRMAT;        // LOC:FIRMAT       concept line printed on the invoice
  String<4> CPTOIVA;        // LOC:CPTOIVA      unused
  String<4> CPTOIVARET;     // LOC:CPTOIVARET   unused
  String<4> CPTORET;        // LOC:CPTORET      unused
  String<4> CONCEPTOB;      // LOC:CONCEPTOB    concept of the line being valued
  Real FACTOR = 0;          // LOC:FACTOR       its factor
  String<1> OPERACION;      // LOC:OPERACION    its operation letter
  String<4> CPTO4;          // LOC:CPTO4        concept of invoice line 4
  String<4> CPTO5;          // LOC:CPTO5
  String<4> CPTO7;          // LOC:CPTO7
  String<4> CPTO8;          // LOC:CPTO8
  String<4> CPTO9;          // LOC:CPTO9        never set by a setting
  String<4> CPTO10;         // LOC:CPTO10
  String<4> CPTO11;         // LOC:CPTO11
  String<4> CPTO12;         // LOC:CPTO12
  String<10> FECHA_VEN;     // LOC:FECHA_VEN    due date: day number as text
  String<1> TIPOIMP;        // LOC:TIPOIMP      "I" individual, "G" global
  String<4> CPTODIASV;      // LOC:CPTODIASV    concept holding the days until due
  Long DIAS_VEN = 0;        // LOC:DIAS_VEN     days until due
  Real SUBTOTAL1 = 0;       // LOC:SUBTOTAL1    unused
  String<40> CCOSTO;        // LOC:CCOSTO       description of the agreement's group

  Long ENCQCAD = 0;  // LOC:ENCQCAD      1: concept found in the sign table

  String<255> ARCHIVO;    // LOC:ARCHIVO      export file name (setting)
  String<5> COMPROBANTE;  // LOC:COMPROBANTE  voucher code (setting)
  String<9> DOCUMENTO;    // LOC:DOCUMENTO    invoice number text
  String<11> NITC;        // LOC:NITC         third party id for the export
  String<28> DETALLE;     // LOC:DETALLE      entry detail for the export
  String<6> CCOSTOC;      // LOC:CCOSTOC      cost centre for the export
  Long FECHAGEN = 0;      // LOC:FECHAGEN     accounting date (day number)
  Real BASE = 0;          // LOC:BASE         base of the current line's valuation
  Real TOPE = 0;          // LOC:TOPE         threshold of line 8 (setting)
  Byte DEBUG = 0;         // LOC:DEBUG        trace switch (setting)
  String<255> LETRAS;     // LOC:LETRAS       net amount in words
  Long FINMOV = 0;        // LOC:FINMOV       1: no further movement row
  Long RESPUESTA = 0;     // LOC:RESPUESTA    response handed to the host
  Long ABIERTOS = 0;      // LOC:ABIERTOS     1: host files opened by this call
  CString<10040> SQL;     // LOC:SQL          text of the SQL request being sent
};

// One element of the line table TVP:VCTVLRPAG.
struct TvpLine {
  String<4> AGRNGR;    // TVP:AGRNGR   group feeding the first value column
  String<4> AGRGRV;    // TVP:AGRGRV   group feeding the second value column
  Real VLRNGR = 0;     // TVP:VLRNGR   first value column (printed only)
  Real VLRGRV = 0;     // TVP:VLRGRV   second value column: the line's amount
  CString<61> DESCRI;  // TVP:DESCRI   description printed on the invoice
  String<11> CUENTA;   // TVP:CUENTA   ledger account
  String<1> TIPO;      // TVP:TIPO     "1" debit, "2" credit
  Byte IND_NETO = 0;   // TVP:IND_NETO 1: the entry carries the net total
};

// The thirteen invoice lines, indexed 1 to 13.
class LineTable {
 public:
  static constexpr int kLines = 13;
  TvpLine& operator[](int n) {
    assert(n >= 1 && n <= kLines);
    return lines_[static_cast<std::size_t>(n - 1)];
  }
  const TvpLine& operator[](int n) const {
    assert(n >= 1 && n <= kLines);
    return lines_[static_cast<std::size_t>(n - 1)];
  }
  void Clear() { lines_.fill(TvpLine{}); }

 private:
  std::array<TvpLine, kLines> lines_{};
};

// The module's own files, one instance per calling thread; discarding an
// instance closes what is open.
struct ModuleFiles {
  TextLineFile export_file;  // the accounting export file
  TextLineFile list_file;    // the page-list file, and page files being copied
};
ModuleFiles& ThisThreadModuleFiles();

class Run {
 public:
  Run(Host& host, Platform& platform, ModuleFiles& files);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Steps 1 to 24 of one call; the outcome is left in host.GlobalResponse.
  void Execute();

  const RunSummary& Summary() const { return summary_; }

  // ---- working storage ---------------------------------------------------
  // Declared so that destruction releases the counters and the preview
  // queue before the report, and the working record and line table last.
  LineTable tvp;  // TVP:VCTVLRPAG
  std::unique_ptr<Loc> loc_storage;
  Loc& loc;            // LOC
  String<60> LINMNT1;  // LINMNT1  first line of the amount in words
  String<60> LINMNT2;  // LINMNT2  second line of the amount in words

 private:
  // run driver
  Flow ReturnRoutine();
  // Ends the call through the return routine, with a message naming the
  // cause, once the host reports that its database cannot serve.
  Flow CheckDatabase();
  Flow InvoiceStepsAB();
  Flow InvoiceStepsCF();
  // Trace lines are built only when the switch is on: they are the run's
  // most expensive texts.
  bool Tracing() const { return loc.DEBUG != 0; }
  void Trace(std::string_view line);
  void TraceConceptCodes(std::string* line) const;

  // settings
  void ReadSettings();
  void BuildFirmat();

  // selection and movement query
  Flow DecideMode();
  Flow GlobalLoop();
  void SendMovementQuery(std::string_view convenio, std::string_view ano, std::string_view mes,
                         std::string_view prd);
  void NextMovementRow();

  // format loading
  Flow FORMATO_();
  void DESCFACTOR_();
  String<4>* ConceptField(int line);

  // accumulation
  void MOVIMIENTO_();
  void DISTRIBUYE_();
  void SIGNO_();

  // valuation and totals
  Flow TOTAL_();
  void CPTOS_();
  Real LineBase(int line) const;

  // third party and registration
  Flow ThirdPartyStep();
  Flow NumberingStep();
  Flow RegistrationStep();

  // accounting export
  Flow PrepareExport();
  Flow WriteAccountingLine();
  void CloseExport();
  bool ExportConfigured() const;
  // Export lines wait in export_held_ until the registrations of their
  // invoices are durable (at once with `now`), so that no number leaves in
  // the export file before the database would keep it through a power loss.
  // False when that failed; its message has been shown.
  [[nodiscard]] bool ReleaseExport(bool now);
  // A message box. Held export lines are written first, so that nothing
  // waits in memory while a person reads it.
  void Message(std::string_view text, std::string_view caption, bool info_icon);

  // report and destinations
  void PrintBand();
  void PrinterSetup();
  void ReportSetup();
  void DiskOutput();
  void PreviewAndPrint();
  void PrinterRestore();

  Host& host_;
  Platform& platform_;
  ModuleFiles& files_;
  Globals& glo;     // GLO:
  PrtGlobals& prt;  // PRT:

  Report report_;         // the invoice report
  PageQueue page_queue_;  // the preview page queue
  bool progress_open_ = false;
  bool returned_ = false;
  // A third party that is not found leaves its invoice without accounting
  // records: it has no number, client or date to reconcile them with.
  bool invoice_without_party_ = false;
  std::string export_held_;
  int export_held_records_ = 0;
  bool release_failed_ = false;
  RunSummary summary_;

 public:
  // Counters block.
  Long Ix = 0;      // Ix#      index of the current line
  Long ENCCPT = 0;  // ENCCPT#  1: the valuation gave the line a value
};

}  // namespace kvd27

#endif  // KVD27_RUN_RUN_H_
