// The outcome of an operation that can fail: ok, or a kind with a message
// naming what failed ("opening demo.db: unable to open database file").
// Every layer below the run driver reports failures this way; the driver
// turns them into the run's messages and response.
#ifndef KVD27_BASE_STATUS_H_
#define KVD27_BASE_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace kvd27 {

class [[nodiscard]] Status {
 public:
  enum class Kind {
    kOk,
    kRefused,      // the request was understood and declined (SQL refused, access denied)
    kNotFound,     // what was named does not exist
    kUnavailable,  // the service cannot serve any further (lock timeout, connection lost)
    kIo,           // a file or device failed
    kInvalid,      // the input is malformed
  };

  Status() = default;  // ok

  static Status Ok() { return Status(); }
  static Status Refused(std::string message) { return Status(Kind::kRefused, std::move(message)); }
  static Status NotFound(std::string message) {
    return Status(Kind::kNotFound, std::move(message));
  }
  static Status Unavailable(std::string message) {
    return Status(Kind::kUnavailable, std::move(message));
  }
  static Status Io(std::string message) { return Status(Kind::kIo, std::move(message)); }
  static Status Invalid(std::string message) { return Status(Kind::kInvalid, std::move(message)); }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool IsUnavailable() const { return kind_ == Kind::kUnavailable; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  // "" when ok.
  const std::string& message() const { return message_; }

  // The same failure with `context` in front of its message
  // ("opening demo.db: " + message); an ok status stays ok.
  Status WithContext(std::string_view context) const {
    if (ok()) return *this;
    std::string m(context);
    m += message_;
    return Status(kind_, std::move(m));
  }

  // For a caller that has decided the outcome does not matter.
  void IgnoreError() const {}

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  std::string message_;
};

}  // namespace kvd27

#endif  // KVD27_BASE_STATUS_H_
