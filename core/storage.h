// The working storage of one invoicing run: the working record LOC, the
// line table TVP:VCTVLRPAG and the module's own files. Plain data; the
// routines of the calculation and the outputs read and write it.
#ifndef KVD27_CORE_STORAGE_H_
#define KVD27_CORE_STORAGE_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "platform/textfile.h"

namespace kvd27 {

// The working record LOC (fields 1-43 in their record order), then the
// LOC: procedure locals and LOC:ENCQCAD of the counters block.
struct Loc {
  CString<13> convenio;     // LOC:CONVENIO     agreement of the invoice being built
  CString<5> ano;           // LOC:ANO          year (individual mode)
  CString<3> mes;           // LOC:MES          month (individual mode)
  CString<3> prd;           // LOC:PRD          period (individual mode)
  CString<61> emppro;       // LOC:EMPPRO       third party name
  CString<21> nit;          // LOC:NIT          tax id with check digit
  CString<41> dir;          // LOC:DIR          address
  CString<13> tel;          // LOC:TEL          phone
  Date f_factura = 0;       // LOC:F_FACTURA    invoice date
  CString<61> mensaje;      // LOC:MENSAJE      message of the agreement period
  Real valor = 0;           // LOC:VALOR        working amount
  std::int64_t vlrpag = 0;  // LOC:VLRPAG       DECIMAL(13,0), unused
  CString<5> agrupacion;    // LOC:AGRUPACION   group code being matched
  Byte sinliq = 0;          // LOC:SINLIQ       unused
  String<40> nota;          // LOC:NOTA         unused
  String<12> string;        // LOC:STRING       unused
  Real subtotal = 0;        // LOC:SUBTOTAL     invoicing subtotal
  Real devengados = 0;      // LOC:DEVENGADOS   total of salary accruals
  Real totalfact = 0;       // LOC:TOTALFACT    total invoiced
  Real totalneto = 0;       // LOC:TOTALNETO    net amount to pay
  String<30> firma;         // LOC:FIRMA        first part of the concept line
  String<30> firma1;        // LOC:FIRMA1       second part of the concept line
  String<70> firmat;        // LOC:FIRMAT       concept line printed on the invoice
  String<4> cptoiva;        // LOC:CPTOIVA      unused
  String<4> cptoivaret;     // LOC:CPTOIVARET   unused
  String<4> cptoret;        // LOC:CPTORET      unused
  String<4> conceptob;      // LOC:CONCEPTOB    concept of the line being valued
  Real factor = 0;          // LOC:FACTOR       its factor
  String<1> operacion;      // LOC:OPERACION    its operation letter
  String<4> cpto4;          // LOC:CPTO4        concept of invoice line 4
  String<4> cpto5;          // LOC:CPTO5
  String<4> cpto7;          // LOC:CPTO7
  String<4> cpto8;          // LOC:CPTO8
  String<4> cpto9;          // LOC:CPTO9        never set by a setting
  String<4> cpto10;         // LOC:CPTO10
  String<4> cpto11;         // LOC:CPTO11
  String<4> cpto12;         // LOC:CPTO12
  String<10> fecha_ven;     // LOC:FECHA_VEN    due date: day number as text
  String<1> tipoimp;        // LOC:TIPOIMP      "I" individual, "G" global
  String<4> cptodiasv;      // LOC:CPTODIASV    concept holding the days until due
  Long dias_ven = 0;        // LOC:DIAS_VEN     days until due
  Real subtotal1 = 0;       // LOC:SUBTOTAL1    unused
  String<40> ccosto;        // LOC:CCOSTO       description of the agreement's group

  Long encqcad = 0;  // LOC:ENCQCAD      1: concept found in the sign table

  String<255> archivo;    // LOC:ARCHIVO      export file name (setting)
  String<5> comprobante;  // LOC:COMPROBANTE  voucher code (setting)
  String<10> numfactura;  // LOC:NUMFACTURA   "S": the invoice number prints (setting)
  String<9> documento;    // LOC:DOCUMENTO    invoice number text
  String<11> nitc;        // LOC:NITC         third party id for the export
  String<28> detalle;     // LOC:DETALLE      entry detail for the export
  String<6> ccostoc;      // LOC:CCOSTOC      cost centre for the export
  Long fechagen = 0;      // LOC:FECHAGEN     accounting date (day number)
  Real base = 0;          // LOC:BASE         base of the current line's valuation
  Real tope = 0;          // LOC:TOPE         threshold of line 8 (setting)
  Byte debug = 0;         // LOC:DEBUG        trace switch (setting)
  String<255> letras;     // LOC:LETRAS       net amount in words
  Long finmov = 0;        // LOC:FINMOV       1: no further movement row
  Long respuesta = 0;     // LOC:RESPUESTA    response handed to the host
  Long abiertos = 0;      // LOC:ABIERTOS     1: host files opened by this call
  CString<10040> sql;     // LOC:SQL          text of the SQL request being sent
};

// One element of the line table TVP:VCTVLRPAG.
struct TvpLine {
  String<4> agrngr;    // TVP:AGRNGR   group feeding the first value column
  String<4> agrgrv;    // TVP:AGRGRV   group feeding the second value column
  Real vlrngr = 0;     // TVP:VLRNGR   first value column (printed only)
  Real vlrgrv = 0;     // TVP:VLRGRV   second value column: the line's amount
  CString<61> descri;  // TVP:DESCRI   description printed on the invoice
  String<11> cuenta;   // TVP:CUENTA   ledger account
  String<1> tipo;      // TVP:TIPO     "1" debit, "2" credit
  Byte ind_neto = 0;   // TVP:IND_NETO 1: the entry carries the net total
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

// The invoice totals, each a sum of line amounts (TVP:VLRGRV) in one fixed
// order: the printed totals and the export's net entry add the same
// amounts the same way, so they agree to the last bit.
struct InvoiceTotals {
  Real devengados = 0;  // lines 1 to 3
  Real subtotal = 0;    // and line 4
  Real totalfact = 0;   // and lines 5 to 8, less line 9
  Real totalneto = 0;   // and line 10, less lines 11 and 12
};
inline InvoiceTotals TotalsOfLines(const LineTable& tvp) {
  auto g = [&](int n) { return tvp[n].vlrgrv; };
  InvoiceTotals t;
  t.devengados = g(1) + g(2) + g(3);
  t.subtotal = t.devengados + g(4);
  t.totalfact = t.subtotal + g(5) + g(6) + g(7) + g(8) - g(9);
  t.totalneto = t.totalfact + g(10) - g(11) - g(12);
  return t;
}

// The module's own files, one instance per calling thread; discarding an
// instance closes what is open.
struct ModuleFiles {
  TextLineFile export_file;  // the accounting export file
  FileLock export_lock;      // its lock, held from the run's start to its end
  TextLineFile list_file;    // the page-list file, and page files being copied
};
ModuleFiles& ThisThreadModuleFiles();

}  // namespace kvd27

#endif  // KVD27_CORE_STORAGE_H_
