// The concepts an invoice asks for, read in one request where each request
// is an exchange with a server. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_CONCEPT_SET_H_
#define KVD27_HOST_LOCAL_CONCEPT_SET_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvd27 {

// Where CPTV has no index by agreement, an invoice reads each concept it
// asks for by key (GetCPTV): a dozen requests, each a round trip to a
// PostgreSQL server. The invoices of a run ask for the same concepts (their
// format's), so the concepts the invoice before asked for are read at the
// invoice's first GetCPTV in one request, by CPTV's key, and the rest by
// key as before.
// Filled: by that request (Read), for one agreement.
// Stale: for another agreement (Find answers "unknown").
// Forgotten: by StartInvoice (O_CARGARCAD), so that each invoice reads the
// rows as they are when it asks; the concepts asked become the next
// request's.
class ConceptSet {
 public:
  // At most this many concepts go in the request.
  static constexpr std::size_t kMost = 64;

  void StartInvoice() {
    if (!asked_.empty()) wanted_ = std::move(asked_);
    asked_.clear();
    read_ = false;
    found_.clear();
  }
  // The concepts to read now, for `convenio`; empty when there are none or
  // they were read for it already.
  const std::vector<std::string>& Wanted(std::string_view convenio) const {
    static const std::vector<std::string> kNone;
    return read_ && convenio_ == convenio ? kNone : wanted_;
  }
  // The request answered for `convenio` with the concepts in `found` (a
  // failed request is given none and `ok` false: every answer is unknown).
  void Read(std::string_view convenio, std::vector<std::string> found, bool ok) {
    read_ = true;
    convenio_ = convenio;
    found_ = std::move(found);
    known_ = ok;
  }
  // Notes that the invoice asked for `concepto`.
  void Asked(std::string_view concepto) {
    if (asked_.size() < kMost && std::find(asked_.begin(), asked_.end(), concepto) == asked_.end())
      asked_.emplace_back(concepto);
  }
  // 1 when `concepto` of `convenio` is in CPTV, 0 when not, -1 when the
  // request did not say (read it by key).
  int Find(std::string_view convenio, std::string_view concepto) const {
    if (!read_ || !known_ || convenio_ != convenio) return -1;
    if (std::find(found_.begin(), found_.end(), concepto) != found_.end()) return 1;
    return std::find(wanted_.begin(), wanted_.end(), concepto) != wanted_.end() ? 0 : -1;
  }

 private:
  std::vector<std::string> wanted_;  // what the invoice before asked for
  std::vector<std::string> asked_;   // what this invoice asked for
  bool read_ = false, known_ = false;
  std::string convenio_;
  std::vector<std::string> found_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_CONCEPT_SET_H_
