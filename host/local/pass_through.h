// Pass-through requests (SetSql, Next): the rows of the request of each
// file, and what its kept statement runs. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_PASS_THROUGH_H_
#define KVD27_HOST_LOCAL_PASS_THROUGH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host/local/sql_shape.h"

namespace kvd27 {

// The rows of one pass-through request, read whole by SetSql and handed out
// by Next. Cleared by the next request of the file and when it is closed.
template <typename Record>
struct PassThrough {
  std::vector<Record> rows;
  std::size_t next = 0;
  bool read_failed = false;  // a row after the kept ones could not be read
  std::string error, file_error;

  void Clear() {
    rows.clear();
    next = 0;
    read_failed = false;
    error.clear();
    file_error.clear();
  }
};

// What the kept pass-through statement of one file (StatementCache's
// kPassMlc or kPassCrg) runs. Requests of one shape (the format request of
// every invoice, the movement request of every agreement) run as one
// statement prepared once, their literals bound.
// Filled: by a request whose shape, or whose text when it has none, is not
// the kept one's: its statement is prepared and replaces the kept one.
// Stale: when the next request has another shape (or text).
// Forgotten: when its statement is replaced, and emptied when no statement
// could be prepared.
struct ShapedRequestCache {
  std::string key;      // the kept statement's text, or its shape's
  bool shaped = false;  // the kept statement runs a shape
  SqlShape shape;       // the last request's shape, reused for each request
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_PASS_THROUGH_H_
