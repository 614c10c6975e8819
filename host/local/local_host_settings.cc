// Settings: the VSV table, and the settings this host answers itself.
#include <string>
#include <string_view>
#include <utility>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

void LocalHost::SetLocalSetting(const std::string& key, std::string value) {
  impl_->local_settings.Set(key, std::move(value));
}

std::string LocalHost::Impl::ReadSetting(std::string_view key, std::string_view description,
                                         std::string_view type) {
  Impl& m = *this;
  if (const std::string* local = m.local_settings.Find(key)) return *local;
  std::string value;
  const Status read = m.GetByKey(Kept::kSettingGet, "SELECT VALOR FROM VSV WHERE CLAVE = ?", "VSV",
                                 {key}, [&](Statement& s) { value = s.ColumnText(0); });
  // A read that failed adds no row either: its value is blank. Nor does a
  // draft, which writes nothing.
  if (!read.IsNotFound() || m.draft.on) return value;
  // A setting read for the first time gets its row, with an empty value, so
  // that it can be listed and set.
  const char* what = KVD27_TR_MARK("VSV: cannot add the setting");
  Statement* s = m.Cached(Kept::kSettingAdd,
                          "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, '', ?, ?) "
                          "ON CONFLICT (CLAVE) DO NOTHING",
                          what);
  if (!s) return value;
  ResetOnExit reset(s);
  s->BindText(1, TrimRight(key));
  s->BindText(2, TrimRight(description));
  s->BindText(3, TrimRight(type));
  if (s->Step() != Statement::StepResult::kDone) m.Fail(what, s->status());
  return value;
}

std::string LocalHost::Leervsv(std::string_view key, Byte /*flag*/, std::string_view description,
                               std::string_view type, std::string_view /*initial*/) {
  Impl& m = *impl_;
  std::string value = m.ReadSetting(key, description, type);
  // The ledger names each run's export file, so that `kvd27 check` can tell
  // which invoices that file should hold.
  if (TrimRight(key) == "KVD27:Archivo") {
    const std::string_view name = TrimRight(value);
    m.ledger.export_file = name.empty() ? std::string() : LedgerFileName(std::string(name));
  }
  return value;
}

}  // namespace kvd27
