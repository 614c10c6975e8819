// The accounting export file: prepared once per run, one record per
// invoice line with a positive amount, closed at the normal end.
#ifndef KVD27_OUTPUT_EXPORT_H_
#define KVD27_OUTPUT_EXPORT_H_

#include "core/run_state.h"

namespace kvd27 {

// Opens the configured export file (made empty when missing) and holds its
// lock; ends the run when another run holds it or it cannot be opened. Its
// lines stay until the run's first record (RunState::ReleaseExport).
Flow PrepareExport(RunState& r);
// The record of line Ix, held until its invoice is durable; a line whose
// amount is not positive has none. Called for each line as it is valued.
Flow WriteAccountingLine(RunState& r);
void CloseExport(RunState& r);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_EXPORT_H_
