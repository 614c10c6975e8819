// The concepts (CPTV) and concept variables (VCP) of one agreement, kept
// for one invoice. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_AGREEMENT_VARIABLES_CACHE_H_
#define KVD27_HOST_LOCAL_AGREEMENT_VARIABLES_CACHE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvd27 {

class Database;
class Statement;

// An invoice asks for a dozen concepts of its agreement (GetCPTV), and the
// format load and the valuation ask for the same few variables many times
// (VARCPTVGEN): they are read once per invoice.
// Filled: by the first GetCPTV or VARCPTVGEN of an agreement after an
// O_CARGARCAD. Where CPTV has its index by agreement, both come in one
// request (kJointRequest); where it has not (a database made before the
// index existed), only the variables are kept and each concept is read by
// key.
// Stale: when another agreement is asked for (its rows are read instead).
// Forgotten: by O_CARGARCAD, the start of the next invoice's format, so an
// invoice reads the rows as they are when it starts; by a read that failed.
// Whether CPTV has the index is asked once for the host's life.
class AgreementVariablesCache {
 public:
  struct Variable {
    std::string concepto, variable, valor;
  };

  // Both of one agreement, where the concepts have their index: an invoice
  // asks for both, and a server answers once. No ORDER BY: SQLite would
  // sort the union; each part comes by its index and the variables are put
  // in key order as they are kept.
  static constexpr const char* kJointRequest =
      "SELECT 0, CONCEPTO, NULL, NULL FROM CPTV WHERE CONVENIO = ? "
      "UNION ALL SELECT 1, CONCEPTO, VARIABLE, VALOR FROM VCP "
      "WHERE CONVENIO = ?";
  // The variables alone, where the concepts have no index.
  static constexpr const char* kVariablesRequest =
      "SELECT CONCEPTO, VARIABLE, VALOR FROM VCP WHERE CONVENIO = ? "
      "ORDER BY CONCEPTO, VARIABLE";

  // Whether CPTV has its index by agreement (asked of `db` the first time).
  bool ByAgreement(Database& db) {
    if (indexed_ < 0) indexed_ = HasAgreementIndex(db) ? 1 : 0;
    return indexed_ == 1;
  }

  bool HasConceptsOf(std::string_view convenio) const {
    return concepts_loaded_ && concepts_of_ == convenio;
  }
  bool HasVariablesOf(std::string_view convenio) const {
    return variables_loaded_ && variables_of_ == convenio;
  }

  // Starts reading both: nothing is kept until FillJoint has read them.
  void StartJoint() {
    concepts_loaded_ = variables_loaded_ = false;
    concepts_.clear();
    variables_.clear();
  }
  // Reads the rows of kJointRequest, run for `convenio`, and keeps both.
  // False when a row could not be read: nothing is kept then.
  bool FillJoint(Statement& s, std::string_view convenio);
  // Starts reading the variables alone: nothing is kept until FillVariables
  // has read them all.
  void StartVariables() {
    variables_loaded_ = false;
    variables_.clear();
  }
  // Reads the rows of kVariablesRequest, run for `convenio`. False when a
  // row could not be read.
  bool FillVariables(Statement& s, std::string_view convenio);

  // The invoice ends: the next one reads its rows afresh.
  void ForgetInvoice() {
    variables_loaded_ = false;
    concepts_loaded_ = false;
  }

  // Among the kept concepts (keys without trailing blanks).
  bool HasConcept(std::string_view concepto) const {
    for (const std::string& c : concepts_) {
      if (c == concepto) return true;
    }
    return false;
  }

  // The kept variable `name` of `concepto` (keys without trailing blanks),
  // or null. Names compare without regard to case; should two differ only
  // in case, the one written exactly as asked wins, then the first by name.
  const Variable* FindVariable(std::string_view concepto, std::string_view name) const {
    auto same_but_case = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
      }
      return true;
    };
    const Variable* found = nullptr;
    for (const Variable& v : variables_) {
      if (v.concepto != concepto || !same_but_case(v.variable, name)) continue;
      if (v.variable == name) return &v;
      if (!found) found = &v;
    }
    return found;
  }

 private:
  static bool HasAgreementIndex(Database& db);

  int indexed_ = -1;  // not yet known
  bool concepts_loaded_ = false;
  std::string concepts_of_;
  std::vector<std::string> concepts_;
  bool variables_loaded_ = false;
  std::string variables_of_;
  std::vector<Variable> variables_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_AGREEMENT_VARIABLES_CACHE_H_
