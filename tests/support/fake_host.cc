/*
 * Serves the host functions from the fake's public containers. Nearly every function first passes
 * its name and key to Call, which logs the entry and decides whether it fails, and then works on
 * its container, so the log also holds calls that failed or found nothing. Results come back
 * through the record buffers inherited from Host, through glo_ or as return values. SetSql must
 * come before Next, which otherwise serves no rows.
 */
#include "tests/support/fake_host.h"

#include <algorithm>

#include "base/numtext.h"

namespace kvd27::testing {

namespace {
// Whether recorded call `call` ("GetPRO 900") is one of host function `name`.
bool IsCallOf(std::string_view call, std::string_view name) {
  return call.substr(0, name.size()) == name &&
         (call.size() == name.size() || call[name.size()] == ' ');
}
}  // namespace

int FakeHost::CallsNamed(std::string_view name) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& c) { return IsCallOf(c, name); }));
}

// The entry is counted before the comparison with fail_at_: with 3 calls logged, FailCall(1) sets
// 4, and the next call brings the size to 4. The default 0 is never reached. Clearing error_ first
// ties ErrorText() to the latest recorded call.
bool FakeHost::Call(std::string entry) {
  calls.push_back(std::move(entry));
  error_.clear();
  const bool named = !fail_name_.empty() && IsCallOf(calls.back(), fail_name_);
  if (static_cast<int>(calls.size()) != fail_at_ && !named) return true;
  if (named) fail_name_.clear();
  error_ = calls.back() + ": failed by the test";
  if (fail_fault_) RaiseFault(Status::Unavailable(error_));
  return false;
}

void FakeHost::Open(HostFile f) {
  // Cleared before Call, so that a fault ordered for this very open is not wiped out.
  if (f == HostFile::kCad) ClearFault();  // the first file a run opens
  (void)Call(std::string("Open ") + HostFileLabel(f));
}

void FakeHost::Close(HostFile f) { (void)Call(std::string("Close ") + HostFileLabel(f)); }

bool FakeHost::SetSql(HostFile f, std::string_view text) {
  sql.emplace_back(text);
  const bool ok = Call(std::string("SetSql ") + HostFileLabel(f));
  // A failed statement rewinds the cursor too but leaves it closed, so Next finds no rows.
  if (f == HostFile::kMlc) {
    next_mlc_ = 0;
    mlc_open_ = ok;
  } else {
    next_crg_ = 0;
    crg_open_ = ok;
  }
  return ok;
}

bool FakeHost::Next(HostFile f) {
  // End of rows and failure both return false; only the failure leaves ErrorText() set. The call
  // that finds the end is logged too: two movements read to the end make three Next entries.
  if (!Call(std::string("Next ") + HostFileLabel(f))) return false;
  if (f == HostFile::kMlc) {
    if (!mlc_open_ || next_mlc_ >= movements.size()) return false;
    mlc = movements[next_mlc_++];
  } else {
    if (!crg_open_ || next_crg_ >= format_lines.size()) return false;
    crg = format_lines[next_crg_++];
  }
  return true;
}

bool FakeHost::GetCPTV() {
  const std::string convenio(cptv.convenio.trimmed()), concepto(cptv.concepto.trimmed());
  if (!Call("GetCPTV " + convenio + " " + concepto)) return false;
  return concepts.count({convenio, concepto}) > 0;
}

bool FakeHost::GetCPV() {
  auto key = std::make_tuple(std::string(cpv.convenio.str()), std::string(cpv.ano.str()),
                             std::string(cpv.mes.str()), std::string(cpv.prd.str()));
  const bool ok = Call("GetCPV " + std::get<0>(key));
  auto it = periods.find(key);
  // Failure and a missing period share this path: the key fields stay, but the message and date of
  // an earlier period must not show through.
  if (!ok || it == periods.end()) {
    cpv.mensaje.clear();
    cpv.fecha = 0;
    return false;
  }
  cpv = it->second;
  return true;
}

bool FakeHost::GetPRO() {
  const std::string nit(pro.nit.str());
  const bool ok = Call("GetPRO " + nit);
  auto it = third_parties.find(nit);
  if (!ok || it == third_parties.end()) {
    pro = ProRecord{};
    pro.nit = nit;
    return false;
  }
  pro = it->second;
  return true;
}

bool FakeHost::FetchDTS() {
  const std::string code(dts.codigo.str());
  if (!Call("FetchDTS " + code)) return false;
  auto it = groups.find(code);
  if (it == groups.end()) return false;
  dts.descripcion = it->second;
  return true;
}

bool FakeHost::AppendFCT() {
  if (!Call("AppendFCT " + std::string(TrimLeft(fct.n_factura.str())))) {
    --counter;  // the number goes back with its failed invoice
    return false;
  }
  invoices.push_back(fct);
  return true;
}

// Bypasses Call, so trace lines neither shift the count used by FailCall nor clear the error text.
void FakeHost::AppendRRU() { trace.emplace_back(TrimRight(rru.texto.full())); }

std::string FakeHost::Leervsv(std::string_view key, Byte, std::string_view, std::string_view,
                              std::string_view) {
  if (!Call("LEERVSV " + std::string(key))) return "";
  auto it = settings.find(std::string(key));
  return it == settings.end() ? "" : it->second;
}

std::string FakeHost::Fnsqlfmt(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string FakeHost::Varcptvgen(std::string_view convenio, std::string_view concepto,
                                 std::string_view name, Byte) {
  const std::string c(convenio), k(TrimRight(concepto)), n(name);
  if (!Call("VARCPTVGEN " + c + " " + k + " " + n)) return "";
  auto it = variables.find({c, k, n});
  return it == variables.end() ? "" : it->second;
}

void FakeHost::OCargarcad() {
  // On failure the table loaded before stays; on success it is emptied first, so repeated loads do
  // not pile up entries.
  if (!Call("O_CARGARCAD")) return;
  glo_.qcad.Free();
  for (const QcadEntry& e : sign_table) glo_.qcad.Add(e);
}

bool FakeHost::Ogencns() {
  if (!Call("OGENCNS " + std::string(glo_.modulo.str()))) return false;
  cns.modulo = glo_.modulo.str();
  cns.consecutivo = ++counter;
  return true;
}

std::string FakeHost::OLetras(std::int64_t amount) {
  (void)Call("O_LETRAS " + IntText(amount));
  return IntText(amount) + " PESOS";
}

void FakeHost::Warning(std::string_view text) { (void)Call("WARNING " + std::string(text)); }

void FakeHost::OGetdev() {
  if (Call("O_GETDEV")) glo_.prt = device;
}

}  // namespace kvd27::testing
