// What the invoicing run requires of its host application: the record
// buffers of the host files, the relation and access operations on them,
// the queues and globals, the utility functions and the device dialog.
//
// A Host object serves one thread: its record buffers, files and
// GlobalRequest/GlobalResponse are that thread's. The globals it hands out
// through glo() may be shared by several Host objects of one process.
#ifndef KVD27_HOST_HOST_H_
#define KVD27_HOST_HOST_H_

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/front_coded.h"
#include "base/status.h"
#include "base/types.h"

namespace kvd27 {

// Host files the run opens through their relation objects.
enum class HostFile { kCad, kCpr, kCpt, kCrg, kPro, kCptv, kCnv, kMlc, kCpv };
const char* HostFileLabel(HostFile f);

// ---- record buffers ------------------------------------------------------

struct MlcRecord {       // MLC   settlement movements
  CString<13> convenio;  // MLC:CONVENIO
  CString<5> ano;        // MLC:ANO
  CString<3> mes;        // MLC:MES
  CString<3> periodo;    // MLC:PERIODO
  CString<21> nit;       // MLC:NIT      third party of the movement
  CString<21> concepto;  // MLC:CONCEPTO
  Real valor = 0;        // MLC:VALOR
};

struct CrgRecord {           // CRG   invoice format lines
  CString<21> informe;       // CRG:INFORME  format code
  CString<21> renglon;       // CRG:RENGLON  line number, as text
  CString<21> agrngr;        // CRG:AGRNGR
  CString<21> agrgrv;        // CRG:AGRGRV
  CString<256> descripcion;  // CRG:DESCRIPCION
  CString<41> cuenta;        // CRG:CUENTA
  Byte ind_neto = 0;         // CRG:IND_NETO
  CString<21> naturaleza;    // CRG:NATURALEZA  "DB" / "CR"
};

struct CptvRecord {      // CPTV  concepto variables, key CPTV:CPTVLLAVE
  CString<5> concepto;   // CPTV:CONCEPTO
  CString<13> convenio;  // CPTV:CONVENIO
};

struct CpvRecord {       // CPV   agreement periods, key CPV:CPVLLAVE
  CString<13> convenio;  // CPV:CONVENIO
  CString<5> ano;        // CPV:ANO
  CString<3> mes;        // CPV:MES
  CString<3> prd;        // CPV:PRD
  CString<61> mensaje;   // CPV:MENSAJE
  Date fecha = 0;        // CPV:FECHA    the period's invoice date
};

struct ProRecord {        // PRO   third parties, key PRO:PROLLAVE
  CString<21> nit;        // PRO:NIT
  CString<61> nombre;     // PRO:NOMBRE
  CString<21> nitnum;     // PRO:NITNUM
  CString<3> dv;          // PRO:DV
  CString<41> direccion;  // PRO:DIRECCION
  CString<13> telefono;   // PRO:TELEFONO
};

struct DtsRecord {          // DTS   coded data, key DTS:DTSLLAVE
  CString<21> tipo;         // DTS:TIPO
  CString<21> codigo;       // DTS:CODIGO
  CString<61> descripcion;  // DTS:DESCRIPCION
};

struct FctRecord {        // FCT   invoices
  CString<41> cnsfct;     // FCT:CNSFCT
  CString<21> cia;        // FCT:CIA
  CString<2> tipo;        // FCT:TIPO
  CString<21> nit;        // FCT:NIT
  CString<17> n_factura;  // FCT:N_FACTURA
  Date fecha = 0;         // FCT:FECHA
  Date fecha_ven = 0;     // FCT:FECHA_VEN
  Long dias = 0;          // FCT:DIAS
  CString<31> usuario;    // FCT:USUARIO
  CString<5> grupo;       // FCT:GRUPO
  CString<5> ano;         // FCT:ANO
  CString<3> mes;         // FCT:MES
  CString<3> prd;         // FCT:PRD
};

struct CnsRecord {       // CNS   consecutives
  CString<21> modulo;    // CNS:MODULO
  Long consecutivo = 0;  // CNS:CONSECUTIVO
};

struct LgjRecord {      // LGJ
  CString<21> informe;  // LGJ:INFORME  invoice format code
};

struct RruRecord {     // RRU   trace log
  String<1500> texto;  // RRU:TEXTO
};

// ---- queues ---------------------------------------------------------------

struct QcnvEntry {       // GLO:QCNV  agreements of a global run
  CString<13> convenio;  // QCNV:CONVENIO
  CString<5> ano;        // QCNV:ANO
  CString<3> mes;        // QCNV:MES
  CString<3> prd;        // QCNV:PRD
};

// GLO:QCNV. A month's run queues every agreement, a hundred thousand at
// month end, and the entries differ little: the queue keeps each as one
// front-coded key (period first, as the entries of one period share it)
// and hands it out as a record again.
class AgreementQueue {
 public:
  AgreementQueue() = default;
  AgreementQueue(std::initializer_list<QcnvEntry> entries) {
    for (const QcnvEntry& e : entries) push_back(e);
  }
  void push_back(const QcnvEntry& e);
  // The entries a run still reaches: all of them, or after EndAfterCurrent
  // none past the one handed out last.
  std::size_t size() const {
    if (!ending_) return keys_.size();
    return last_handed_ < keys_.size() ? last_handed_ + 1 : 0;
  }
  // Whether the queue was given any entry at all (an ended queue is not
  // empty: it was only cut short).
  bool empty() const { return keys_.empty(); }
  void clear() {
    keys_.clear();
    last_handed_ = kNone;
    ending_ = 0;
  }
  QcnvEntry operator[](std::size_t i) const;

  // Asks the run to stop between invoices: the queue ends after the entry
  // handed out last (before the first when none was), so a loop that reads
  // size() before each entry finishes the one in hand and stops. Only sets
  // a flag, so a signal handler may call it.
  void EndAfterCurrent() { ending_ = 1; }
  bool Ending() const { return ending_ != 0; }

  // Hands out copies, in queue order.
  class Iterator {
   public:
    Iterator(const AgreementQueue* queue, std::size_t i) : queue_(queue), i_(i) {}
    QcnvEntry operator*() const { return (*queue_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const AgreementQueue* queue_;
    std::size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  FrontCodedList keys_;
  mutable std::size_t last_handed_ = kNone;
  volatile std::sig_atomic_t ending_ = 0;
};

struct QcadEntry {       // GLO:QCAD  sign table
  String<4> agrupacion;  // QCAD:AGRUPACION
  String<4> concepto;    // QCAD:CONCEPTO
  String<1> signo;       // QCAD:SIGNO
  Real porcentaje = 0;   // QCAD:PORCENTAJE
};

// The sign table with its lookup by (group, concepto); on a duplicate key the
// first entry added wins, as a keyed read of the queue finds it.
class SignTable {
 public:
  void Free() {
    entries_.clear();
    index_.clear();
    text_index_.clear();
    ++generation_;
  }
  void Add(const QcadEntry& e);
  std::size_t Records() const { return entries_.size(); }
  const QcadEntry& Get(std::size_t i) const { return entries_[i]; }  // 0-based
  // The entry whose key equals (group, concepto), or nullptr.
  const QcadEntry* Find(const String<4>& group, const String<4>& concepto) const;
  // Changes with every Free and Add: a loader can tell that the table still
  // holds what it loaded.
  std::uint64_t Generation() const { return generation_; }

 private:
  std::vector<QcadEntry> entries_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::unordered_map<std::string, std::size_t> text_index_;  // codes with wider characters
  std::uint64_t generation_ = 0;
};

// ---- globals --------------------------------------------------------------

struct PrtGlobals {       // PRT:  printer globals
  String<25> proceso;     // PRT:PROCESO    blank: no output chosen
  String<9> destino;      // PRT:DESTINO    "Pantalla" "Impresora" "Disco" "MetaFile"
  CString<31> genprint;   // PRT:GENPRINT   generic printer for "Disco"
  String<60> tmpfile;     // PRT:TMPFILE    base file name
  String<30> savprinter;  // PRT:SAVPRINTER
  Short ncopias = 1;      // PRT:NCOPIAS
  Byte slcfont = 0;       // PRT:SLCFONT
  String<20> typeface;    // PRT:TYPEFACE
  Long fontsize = 0;      // PRT:FONTSIZE
  Long fontcolor = 0;     // PRT:FONTCOLOR
  Long fontstyle = 0;     // PRT:FONTSTYLE
  Byte landscape = 0;     // PRT:LANDSCAPE
};

struct Globals {        // GLO:  globals of the host application
  std::string string;   // GLO:STRING     the run request
  AgreementQueue qcnv;  // GLO:QCNV
  SignTable qcad;       // GLO:QCAD
  CString<21> ciausr;   // GLO:CIAUSR
  CString<31> usuario;  // GLO:USUARIO
  CString<5> grupo;     // GLO:GRUPO
  CString<9> modulo;    // GLO:MODULO
  Long fecha = 0;       // GLO:FECHA
  Long hora = 0;        // GLO:HORA
  PrtGlobals prt;       // PRT:
};

// ---- the host -------------------------------------------------------------

class Host {
 public:
  virtual ~Host() = default;

  // Record buffers of this thread.
  MlcRecord mlc;
  CrgRecord crg;
  CptvRecord cptv;
  CpvRecord cpv;
  ProRecord pro;
  DtsRecord dts;
  FctRecord fct;
  CnsRecord cns;
  LgjRecord lgj;
  RruRecord rru;
  Byte GlobalRequest = 0;
  Byte GlobalResponse = 0;

  virtual Globals& glo() = 0;

  // Relation objects. Outcomes are not examined by the run.
  virtual void Open(HostFile f) = 0;
  virtual void Close(HostFile f) = 0;

  // SQL pass-through on MLC or CRG. False when the request is refused;
  // ErrorText() and FileErrorText() then describe why.
  virtual bool SetSql(HostFile f, std::string_view sql) = 0;
  // Next row of the last request into mlc or crg; false at the end or on a
  // failed read.
  virtual bool Next(HostFile f) = 0;
  virtual std::string ErrorText() = 0;      // the host's error text
  virtual std::string FileErrorText() = 0;  // the file layer's own error text
  // The first failure of the host's database in this call that means it
  // cannot serve the run any further (locked past its timeout, unreachable,
  // a disk failure), ok while there is none. It is sticky: the host raises
  // it once and it stays until the next call opens the files again. The run
  // ends at its next check with a message naming it, before anything else
  // is numbered or written. A host without a database never raises one.
  const Status& Fault() const { return fault_; }

  // Reads by key. The key fields are those already set in the buffer. When
  // nothing is found the record's other fields are cleared and false is
  // returned.
  virtual bool GetCPTV() = 0;   // CPTV:CPTVLLAVE
  virtual bool GetCPV() = 0;    // CPV:CPVLLAVE
  virtual bool GetPRO() = 0;    // PRO:PROLLAVE
  virtual bool FetchDTS() = 0;  // DTS:DTSLLAVE through ACCESS:DTS

  // Appends the fct buffer as a new invoice. False when the insert failed;
  // ErrorText() tells why, or AlreadyInvoiced() says that the host left the
  // period out. A host whose numbers are drawn in a transaction keeps the
  // row in it until CommitInvoice.
  virtual bool AppendFCT() = 0;
  // After an AppendFCT that returned false: whether the host refused the
  // row because an invoice of its key (FCT:CNSFCT) is registered already,
  // by another run. The number drawn for it has been given back; the run
  // leaves the period out without a message (the host names it).
  virtual bool AlreadyInvoiced() const { return false; }
  // Keeps the invoice whose number the last OGENCNS drew and AppendFCT
  // registered, together with its accounting export records (`records`,
  // each ended by CR LF, possibly none): one unit, kept whole or not at
  // all. False when that failed (ErrorText()); the number, the row and the
  // records are then not kept. A kept invoice is committed at once, or, by
  // a host that commits invoices in groups, with its group, which is
  // committed before RegistrationsDurable says yes: a crash before that
  // loses the whole group, numbers included, and nothing of it has left.
  virtual bool CommitInvoice(std::string_view records) {
    (void)records;
    return true;
  }
  // Whether the host keeps each invoice's page with it (InvoicePage).
  virtual bool KeepsPages() const { return false; }
  // Before CommitInvoice, to a host that keeps pages: the page the invoice
  // is drawn on once committed, as its layout and its texts
  // (platform/page_text.h), and its net total (LOC:TOTALNETO), for the host
  // to keep in the same unit, so that it can be drawn again as it was.
  virtual void InvoicePage(std::string_view layout, std::string_view texts, Real net_total) {
    (void)layout;
    (void)texts;
    (void)net_total;
  }
  // Whether every invoice registered so far also survives a power loss. A
  // host may make registrations durable in groups, to spare a sync for each:
  // then this is false until the group is due (by its size or age), or
  // until it is asked with `now`. False with `now` means the sync failed
  // (ErrorText(), Fault()). Until then the run holds back whatever
  // would carry those invoices' numbers out of the machine. Asked with
  // `now`, the run is about to wait or to end: an invoice registered and
  // not yet committed (CommitInvoice) is given back first, so that nothing
  // stays locked while a person reads a message.
  virtual bool RegistrationsDurable(bool now) {
    (void)now;
    return true;
  }
  // Appends the rru buffer to the trace log.
  virtual void AppendRRU() = 0;

  // Utility module. LEERVSV: a setting's value, its row added when missing.
  virtual std::string Leervsv(std::string_view key, Byte flag, std::string_view description,
                              std::string_view type, std::string_view initial) = 0;
  // FNSQLFMT: a value as an SQL literal.
  virtual std::string Fnsqlfmt(std::string_view value) = 0;
  // VARCPTVGEN: a variable of an agreement's concept.
  virtual std::string Varcptvgen(std::string_view convenio, std::string_view concepto,
                                 std::string_view name, Byte flag) = 0;
  // O_CARGARCAD: loads the sign table GLO:QCAD and LGJ:INFORME.
  virtual void OCargarcad() = 0;
  // OGENCNS: raises the counter of GLO:MODULO and leaves the number in
  // cns.consecutivo. False when no number could be drawn (ErrorText()).
  // The number and the AppendFCT that follows it are one transaction: a
  // number whose invoice row is not appended is not kept.
  virtual bool Ogencns() = 0;
  // O_LETRAS: an amount in words.
  virtual std::string OLetras(std::int64_t amount) = 0;
  // Something the run could not do as asked but that does not stop it (a
  // text that did not fit); the host shows or logs it, never a dialog.
  virtual void Warning(std::string_view text) = 0;

  // Device module, O_GETDEV: fills the PRT: globals; blank PRT:PROCESO =
  // cancelled.
  virtual void OGetdev() = 0;

 protected:
  // The first fault of a call is kept; later ones add nothing.
  void RaiseFault(Status fault) {
    if (fault_.ok()) fault_ = std::move(fault);
  }
  void ClearFault() { fault_ = Status(); }

 private:
  Status fault_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_HOST_H_
