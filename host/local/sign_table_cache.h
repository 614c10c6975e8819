// The sign table (GLO:QCAD from CAD) and the report name (LGJ) kept
// between invoices. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_SIGN_TABLE_CACHE_H_
#define KVD27_HOST_LOCAL_SIGN_TABLE_CACHE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace kvd27 {

// What O_CARGARCAD loaded last into QCAD and LGJ:INFORME, and the version
// of CAD and LGJ it loaded (made of their version rows in KVD27_VERSION,
// which triggers keep, and of how many of those rows there are; on a
// database without that table, of what tells that another connection may
// have changed them: see ChangeWatch).
// Filled: by O_CARGARCAD when it loads CAD and LGJ; the version is kept only
// when both were read without failure.
// Used: by O_CARGARCAD, which then only sets LGJ:INFORME again.
// Stale: when the version read differs from the one loaded or could not be
// read, or QCAD's generation is not the one it left (someone else refilled
// the queue).
// Forgotten: by a load that failed; on a database without KVD27_VERSION, at
// the start of every run (a change on this connection has no other sign).
class SignTableCache {
 public:
  // Whether QCAD and the kept report name are those of `version`.
  bool Current(std::int64_t version, const SignTable& qcad) const {
    return version >= 0 && version == version_ && qcad.Generation() == generation_;
  }
  const std::string& report() const { return report_; }
  // QCAD and `report` were loaded: at `version`, or -1 when a read failed.
  void Loaded(std::int64_t version, const SignTable& qcad, std::string_view report) {
    version_ = version;
    generation_ = qcad.Generation();
    report_ = std::string(report);
  }
  void Forget() { version_ = -1; }

 private:
  std::int64_t version_ = -1;
  std::uint64_t generation_ = 0;
  std::string report_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_SIGN_TABLE_CACHE_H_
