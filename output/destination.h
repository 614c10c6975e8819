// Print destination around the report's page capture: printer set-up and
// restore, report options, disk output of page copies with their page
// list, and the preview with printing on demand.
#ifndef KVD27_OUTPUT_DESTINATION_H_
#define KVD27_OUTPUT_DESTINATION_H_

#include "core/run_state.h"

namespace kvd27 {

void PrinterSetup(RunState& r);
void ReportSetup(RunState& r);
// "MetaFile": numbered copies of the captured pages and their page list.
void DiskOutput(RunState& r);
void PreviewAndPrint(RunState& r);
void PrinterRestore(RunState& r);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_DESTINATION_H_
