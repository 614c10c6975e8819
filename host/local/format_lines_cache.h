// The format lines (CRG) kept between invoices. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_FORMAT_LINES_CACHE_H_
#define KVD27_HOST_LOCAL_FORMAT_LINES_CACHE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kvd27 {

// The rows of the last format request. A run sends the same request for
// every invoice, right after O_CARGARCAD, and while CRG's version (kept by
// triggers in KVD27_VERSION, or without that table what ChangeWatch reads)
// stays the same its rows do too.
// Filled: by a CRG request that comes right after an O_CARGARCAD that read
// CRG's version, is shaped, can read nothing but CRG's own columns, and
// read all its rows.
// Used: by the next CRG request of the same text that comes right after an
// O_CARGARCAD which read the same version.
// Stale: when CRG's version has changed or could not be read.
// Forgotten: by every CRG request that does not use it (which may fill it
// again); on a database without KVD27_VERSION, at the start of every run.
class FormatLinesCache {
 public:
  // O_CARGARCAD read CRG's version (-1 unknown); the next CRG request may
  // use the kept rows.
  void NoteVersion(std::int64_t version) {
    version_ = version;
    fresh_ = true;
  }
  // Whether this CRG request comes right after O_CARGARCAD; only the first
  // one after it does.
  bool TakeFresh() {
    const bool fresh = fresh_;
    fresh_ = false;
    return fresh;
  }
  // The kept rows for a fresh request of text `sql`, or null.
  const std::vector<CrgRecord>* Find(std::string_view sql) const {
    if (kept_ && version_ >= 0 && kept_version_ == version_ && kept_sql_ == sql) return &rows_;
    return nullptr;
  }
  void Drop() { kept_ = false; }
  bool VersionKnown() const { return version_ >= 0; }
  void Keep(std::string_view sql, const std::vector<CrgRecord>& rows) {
    kept_ = true;
    kept_version_ = version_;
    kept_sql_ = std::string(sql);
    rows_ = rows;
  }

 private:
  std::int64_t version_ = -1;  // as O_CARGARCAD read it for this invoice
  bool fresh_ = false;         // read since the last CRG request
  bool kept_ = false;
  std::int64_t kept_version_ = -1;
  std::string kept_sql_;
  std::vector<CrgRecord> rows_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_FORMAT_LINES_CACHE_H_
