// The run settings: fourteen values read through the host once per call,
// and the concept line built from two of them.
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

void ReadSettings(RunState& r) {
  Loc& loc = r.loc;
  auto read = [&](const char* key, const char* description, const char* type) {
    return r.host.LEERVSV(key, 0, description, type, "");
  };
  // Only the low eight bits of the whole number reach the switch, so 256
  // switches the trace off again.
  loc.DEBUG = static_cast<Byte>(
      static_cast<std::uint64_t>(TextToInt(read("KVD27:Debug", "Visualizar KVD21", "Numerica"))));
  loc.FIRMA = read("KVD27:CPTV", "CONCEPTO FACTURA", "Alfanumerica");
  loc.FIRMA1 = read("KVD27:CPTV1", "FIN CONCEPTO FACTURA", "Alfanumerica");
  loc.CPTO4 = read("KVD27:CPTO4", "CONCEPTO RENGLON 4", "Alfanumerica");
  loc.CPTO5 = read("KVD27:CPTO5", "CONCEPTO RENGLON 5", "Alfanumerica");
  loc.CPTO7 = read("KVD27:CPTO7", "CONCEPTO RENGLON 7", "Alfanumerica");
  loc.CPTO8 = read("KVD27:CPTO8", "CONCEPTO RENGLON 8", "Alfanumerica");
  loc.CPTO10 = read("KVD27:CPTO10", "CONCEPTO RENGLON 10", "Alfanumerica");
  loc.CPTO11 = read("KVD27:CPTO11", "CONCEPTO RENGLON 11", "Alfanumerica");
  loc.CPTO12 = read("KVD27:CPTO12", "CONCEPTO RENGLON 12", "Alfanumerica");
  loc.TOPE = TextToReal(read("KVD27:TopeIva", "Maneja Tope Iva", "Numerica"));
  loc.CPTODIASV = read("KVD27:CPTODIASV", "CONCEPTO DIAS VENCIDOS", "Alfanumerica");
  loc.ARCHIVO = read("KVD27:Archivo", "Archivo para contabilizar Kvd27", "Alfanumerica");
  loc.COMPROBANTE = read("KVD21:Comprobante", "Comprobante contabilizar Kvd27", "Alfanumerica");
}

void BuildFirmat(RunState& r) {
  Loc& loc = r.loc;
  std::string t(loc.FIRMA.trimmed());
  t += ' ';
  t += loc.FIRMA1.trimmed();
  loc.FIRMAT = t;
}

}  // namespace kvd27
