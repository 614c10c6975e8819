// A host held in memory for testing the run's routines alone: tables as
// plain containers, every call recorded in order, and any one call made to
// fail. The module's routines cannot tell it from a host over a database.
#ifndef KVD27_TESTS_SUPPORT_FAKE_HOST_H_
#define KVD27_TESTS_SUPPORT_FAKE_HOST_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/host.h"

namespace kvd27::testing {

class FakeHost : public Host {
 public:
  // ---- the tables ------------------------------------------------------
  // Rows served to the next SetSql on MLC and on CRG, whatever its text.
  std::vector<MlcRecord> movements;
  std::vector<CrgRecord> format_lines;
  std::map<std::string, ProRecord> third_parties;  // by PRO:NIT
  std::map<std::string, std::string> groups;       // DTS "Grupo" code -> description
  std::map<std::tuple<std::string, std::string, std::string, std::string>, CpvRecord>
      periods;                                                   // (convenio, ano, mes, prd)
  std::map<std::pair<std::string, std::string>, bool> concepts;  // (convenio, concepto)
  std::map<std::tuple<std::string, std::string, std::string>, std::string>
      variables;                                // (convenio, concepto, name)
  std::map<std::string, std::string> settings;  // LEERVSV keys
  std::vector<QcadEntry> sign_table;            // what O_CARGARCAD loads
  std::int32_t counter = 0;                     // the last number drawn
  std::vector<FctRecord> invoices;              // registered
  std::vector<std::string> trace;               // RRU lines, trailing blanks cut
  PrtGlobals device;                            // what O_GETDEV answers

  // ---- what happened ---------------------------------------------------
  // One entry per call, "GetPRO 800123456", "OGENCNS", "AppendFCT 1"...
  std::vector<std::string> calls;
  std::vector<std::string> sql;  // the texts sent by SetSql

  // Makes the k-th call from now (1-based, counting every recorded call)
  // fail: it returns false or nothing found, with ErrorText() set; with
  // `fault`, the host also raises its fault, as a database that stopped
  // serving does.
  void FailCall(int k, bool fault = false) {
    fail_at_ = static_cast<int>(calls.size()) + k;
    fail_fault_ = fault;
  }
  // Makes the next call of host function `name` ("OGENCNS", "GetPRO") fail.
  void FailNext(std::string name, bool fault = false) {
    fail_name_ = std::move(name);
    fail_fault_ = fault;
  }
  int CallsNamed(std::string_view name) const;

  Globals& glo() override { return glo_; }
  void Open(HostFile f) override;
  void Close(HostFile f) override;
  bool SetSql(HostFile f, std::string_view sql) override;
  bool Next(HostFile f) override;
  std::string ErrorText() override { return error_; }
  std::string FileErrorText() override { return error_.empty() ? "" : "fake host"; }
  bool GetCPTV() override;
  bool GetCPV() override;
  bool GetPRO() override;
  bool FetchDTS() override;
  bool AppendFCT() override;
  void AppendRRU() override;
  std::string Leervsv(std::string_view key, Byte flag, std::string_view description,
                      std::string_view type, std::string_view initial) override;
  std::string Fnsqlfmt(std::string_view value) override;
  std::string Varcptvgen(std::string_view convenio, std::string_view concepto,
                         std::string_view name, Byte flag) override;
  void OCargarcad() override;
  bool Ogencns() override;
  std::string OLetras(std::int64_t amount) override;
  void Warning(std::string_view text) override;
  void OGetdev() override;

 private:
  // Records the call; false when it is the one made to fail.
  bool Call(std::string entry);

  Globals glo_;
  std::string error_;
  int fail_at_ = 0;
  std::string fail_name_;
  bool fail_fault_ = false;
  std::size_t next_mlc_ = 0, next_crg_ = 0;
  bool mlc_open_ = false, crg_open_ = false;
};

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_FAKE_HOST_H_
