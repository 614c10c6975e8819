// The run settings: fifteen values read through the host once per call,
// and the concept line built from two of them.
#include "run/settings.h"

#include <array>
#include <iterator>
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

void ReadSettings(RunState& r) {
  Loc& loc = r.loc;
  // Read in the list's order, every one of them, before any is used.
  constexpr std::size_t kCount = std::size(kRunSettings);
  std::array<std::string, kCount> v;
  for (std::size_t i = 0; i < kCount; ++i) {
    const RunSetting& s = kRunSettings[i];
    v[i] = r.host.Leervsv(s.key, 0, s.description, s.type, "");
  }
  static_assert(kCount == 15);
  // Only the low eight bits of the whole number reach the switch, so 256
  // switches the trace off again.
  loc.debug = static_cast<Byte>(static_cast<std::uint64_t>(TextToInt(v[0])));
  loc.firma = v[1];
  loc.firma1 = v[2];
  loc.cpto4 = v[3];
  loc.cpto5 = v[4];
  loc.cpto7 = v[5];
  loc.cpto8 = v[6];
  loc.cpto10 = v[7];
  loc.cpto11 = v[8];
  loc.cpto12 = v[9];
  loc.tope = TextToReal(v[10]);
  loc.cptodiasv = v[11];
  loc.archivo = v[12];
  loc.comprobante = v[13];
  loc.numfactura = v[14];
}

void BuildFirmat(RunState& r) {
  Loc& loc = r.loc;
  std::string t(loc.firma.trimmed());
  t += ' ';
  t += loc.firma1.trimmed();
  loc.firmat = t;
}

}  // namespace kvd27
