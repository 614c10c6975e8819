// The routines of the calculation: from movements and format lines to
// valued invoice lines, totals and the registered invoice. Free functions
// over the run's state; the driver calls them in the run's order. Each
// routine's label is given beside it.
#ifndef KVD27_COMPUTE_COMPUTE_H_
#define KVD27_COMPUTE_COMPUTE_H_

#include "base/types.h"
#include "core/run_state.h"

namespace kvd27 {

// ---- format loading ---------------------------------------------------------

// FORMATO_: the sign table, the line table from the format rows, the
// concept descriptions with their factor, and the due date. Ends the run
// when the format has no lines.
Flow Formato(RunState& r);

// ---- concepts ---------------------------------------------------------------

// The setting LOC:CPTOn that names the concept of invoice line `line`, or
// nullptr for a line that has none (1-3, 6, 13).
String<4>* ConceptField(Loc& loc, int line);
// Reads the factor and operation of concept LOC:CONCEPTOB for the current
// agreement into LOC:FACTOR and LOC:OPERACION; false when the agreement has
// no such concept (CPTV not found).
bool ReadConceptFactor(RunState& r);

// ---- accumulation -----------------------------------------------------------

// MOVIMIENTO_: the current movement row's amount onto the line columns
// whose group lists its concepto in the sign table.
void Movimiento(RunState& r);
// The current movement row's amount must fit the run's amounts
// (AmountFits): otherwise the call ends, naming the movement's concepto and
// the first line it feeds.
Flow RefuseMovement(RunState& r);
inline Flow CheckMovement(RunState& r) {
  return AmountFits(r.host.mlc.valor) ? Flow::kGoOn : RefuseMovement(r);
}

// ---- valuation and totals ---------------------------------------------------

// Called once for each of the thirteen lines, right after it is valued,
// with r.ix on the line and LOC:VALOR holding its amount; the writer of the
// accounting export in a run. It checks the host's fault itself: nothing is
// written from a read that failed.
using ValuedLineSink = Flow (*)(RunState& r);

// TOTAL_: values the concept lines, hands each line to `line_valued`, then
// sets the invoice totals and the net amount in words.
Flow Total(RunState& r, ValuedLineSink line_valued);
// The amount in words on two printed lines of `width` characters, split
// between words: the first holds the most whole words that fit (leading
// blanks dropped), the second the words after it. The second may be wider
// than a line; it is cut when printed.
struct WordLines {
  std::string first, second;
};
WordLines SplitWords(std::string_view words, std::size_t width);
// The base a concept line is valued from (the sum of the lines above it
// that it depends on); 0 for a line without a concept.
Real LineBase(const LineTable& tvp, int line);

// ---- third party and registration ---------------------------------------

// The third party of the invoice, and with an export file configured its
// numbering and registration.
Flow ThirdPartyStep(RunState& r);
// Has the host keep the invoice in hand with its export records, once they
// are all valued: the number, the registration and the records are one
// unit. Nothing to do for an invoice without a number.
Flow CommitInvoiceStep(RunState& r);

}  // namespace kvd27

#endif  // KVD27_COMPUTE_COMPUTE_H_
