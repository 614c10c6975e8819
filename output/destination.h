// Print destination around the report's page capture: printer set-up and
// restore, report options, disk output of page copies with their page
// list, and the preview with printing on demand.
#ifndef KVD27_OUTPUT_DESTINATION_H_
#define KVD27_OUTPUT_DESTINATION_H_

#include <string_view>

#include "core/run_state.h"

namespace kvd27 {

// How the messages of the disk output begin: a host that counts failed
// outputs, or tells page messages from invoice ones, knows them by these.
inline constexpr std::string_view kCopyFailedText = "No se pudo copiar la página ";
inline constexpr std::string_view kPageListFailedText = "No se pudo escribir la lista de páginas ";

void PrinterSetup(RunState& r);
void ReportSetup(RunState& r);
// "MetaFile": numbered copies of the captured pages and their page list.
void DiskOutput(RunState& r);
void PreviewAndPrint(RunState& r);
void PrinterRestore(RunState& r);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_DESTINATION_H_
