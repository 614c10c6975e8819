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

// The invoice totals, each a sum of line amounts (TVP:VLRGRV) in one fixed
// order: the printed totals and the export's net entry add the same
// amounts the same way, so they agree to the last bit.
struct InvoiceTotals {
  Real DEVENGADOS = 0;  // lines 1 to 3
  Real SUBTOTAL = 0;    // and line 4
  Real TOTALFACT = 0;   // and lines 5 to 8, less line 9
  Real TOTALNETO = 0;   // and line 10, less lines 11 and 12
};
inline InvoiceTotals TotalsOfLines(const LineTable& tvp) {
  auto g = [&](int n) { return tvp[n].VLRGRV; };
  InvoiceTotals t;
  t.DEVENGADOS = g(1) + g(2) + g(3);
  t.SUBTOTAL = t.DEVENGADOS + g(4);
  t.TOTALFACT = t.SUBTOTAL + g(5) + g(6) + g(7) + g(8) - g(9);
  t.TOTALNETO = t.TOTALFACT + g(10) - g(11) - g(12);
  return t;
}

// The module's own files, one instance per calling thread; discarding an
// instance closes what is open.
struct ModuleFiles {
  TextLineFile export_file;  // the accounting export file
  TextLineFile list_file;    // the page-list file, and page files being copied
};
ModuleFiles& ThisThreadModuleFiles();

}  // namespace kvd27

#endif  // KVD27_CORE_STORAGE_H_
