// The invoice format FAC1, the thirteen lines of table CRG on which the
// demonstration data's invoices are made; the benchmark's databases carry
// the same format.
#ifndef KVD27_HOST_LOCAL_DEMO_FORMAT_H_
#define KVD27_HOST_LOCAL_DEMO_FORMAT_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"

namespace kvd27 {

class Database;  // db/database.h

// One line of an invoice format: a row of CRG without its ID.
struct FormatRow {
  std::int64_t line;             // RENGLON
  std::string_view ngr, grv;     // AGRNGR, AGRGRV
  std::string_view description;  // DESCRIPCION
  std::string_view account;      // CUENTA
  std::int64_t net;              // IND_NETO: 1 on the net line
  std::string_view nature;       // NATURALEZA: CR or DB
};

inline constexpr std::string_view kDemoFormat = "FAC1";

inline constexpr FormatRow kDemoFormatRows[] = {
    {1, "", "SAL", "SALARIOS Y VACACIONES", "41551001", 0, "CR"},
    {2, "", "HEX", "HORAS EXTRAS Y RECARGOS", "41551002", 0, "CR"},
    {3, "AUX", "PRE", "PRESTACIONES, APORTES Y AUXILIO DE TRANSPORTE", "41551003", 0, "CR"},
    {4, "", "", "ADMINISTRACION", "41552001", 0, "CR"},
    {5, "", "", "UTILIDAD", "41552002", 0, "CR"},
    {6, "", "REE", "REEMBOLSABLES: DOTACION, EXAMENES Y VIATICOS", "28150501", 0, "CR"},
    {7, "", "", "ADMINISTRACION REEMBOLSABLES", "41552003", 0, "CR"},
    {8, "", "", "IVA", "24080101", 0, "CR"},
    {9, "", "DES", "DESCUENTO COMERCIAL", "41750101", 0, "DB"},
    {10, "", "", "OTROS CARGOS", "41559501", 0, "CR"},
    {11, "", "", "RETENCION DE IVA", "13551701", 0, "DB"},
    {12, "", "", "RETENCION EN LA FUENTE", "13551501", 0, "DB"},
    {13, "", "", "NETO A PAGAR", "13050501", 1, "DB"},
};

// Inserts `rows`, in their order, into CRG as the lines of the format
// `informe`. A failure names the table and the database's message.
Status WriteFormatRows(Database& db, std::string_view informe, std::span<const FormatRow> rows);
// The same, a failure with the database's message alone (for a caller that
// names what it was doing itself).
Status InsertFormatRows(Database& db, std::string_view informe, std::span<const FormatRow> rows);

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_DEMO_FORMAT_H_
