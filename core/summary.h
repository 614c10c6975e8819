// What one call of the run produced, for the host to report.
#ifndef KVD27_CORE_SUMMARY_H_
#define KVD27_CORE_SUMMARY_H_

#include <cstdint>
#include <string>

namespace kvd27 {

struct RunSummary {
  int invoices = 0;         // bands printed
  int registered = 0;       // invoices numbered and registered
  double net_total = 0;     // the net totals (LOC:TOTALNETO) of the bands printed
  int pages = 0;            // pages captured
  std::string export_file;  // "" when none was configured
  std::int64_t export_records = 0;
  std::string kept_export;  // the earlier export file, kept under this name ("" none)
  int page_copies = 0;  // numbered page copies written to disk
  std::string first_copy, last_copy;
  std::string page_list;  // page-list file written, "" when none
};

}  // namespace kvd27

#endif  // KVD27_CORE_SUMMARY_H_
