// The run settings: fifteen values read through the host once per call,
// and the concept line built from two of them.
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

void ReadSettings(RunState& r) {
  Loc& loc = r.loc;
  auto read = [&](const char* key, const char* description, const char* type) {
    return r.host.Leervsv(key, 0, description, type, "");
  };
  // Only the low eight bits of the whole number reach the switch, so 256
  // switches the trace off again.
  loc.debug = static_cast<Byte>(
      static_cast<std::uint64_t>(TextToInt(read("KVD27:Debug", "Visualizar KVD21", "Numerica"))));
  loc.firma = read("KVD27:CPTV", "CONCEPTO FACTURA", "Alfanumerica");
  loc.firma1 = read("KVD27:CPTV1", "FIN CONCEPTO FACTURA", "Alfanumerica");
  loc.cpto4 = read("KVD27:CPTO4", "CONCEPTO RENGLON 4", "Alfanumerica");
  loc.cpto5 = read("KVD27:CPTO5", "CONCEPTO RENGLON 5", "Alfanumerica");
  loc.cpto7 = read("KVD27:CPTO7", "CONCEPTO RENGLON 7", "Alfanumerica");
  loc.cpto8 = read("KVD27:CPTO8", "CONCEPTO RENGLON 8", "Alfanumerica");
  loc.cpto10 = read("KVD27:CPTO10", "CONCEPTO RENGLON 10", "Alfanumerica");
  loc.cpto11 = read("KVD27:CPTO11", "CONCEPTO RENGLON 11", "Alfanumerica");
  loc.cpto12 = read("KVD27:CPTO12", "CONCEPTO RENGLON 12", "Alfanumerica");
  loc.tope = TextToReal(read("KVD27:TopeIva", "Maneja Tope Iva", "Numerica"));
  loc.cptodiasv = read("KVD27:CPTODIASV", "CONCEPTO DIAS VENCIDOS", "Alfanumerica");
  loc.archivo = read("KVD27:Archivo", "Archivo para contabilizar Kvd27", "Alfanumerica");
  loc.comprobante = read("KVD21:Comprobante", "Comprobante contabilizar Kvd27", "Alfanumerica");
  loc.numfactura = read("KVD27:NumeroFactura", "Imprimir numero de factura (S/N)", "Alfanumerica");
}

void BuildFirmat(RunState& r) {
  Loc& loc = r.loc;
  std::string t(loc.firma.trimmed());
  t += ' ';
  t += loc.firma1.trimmed();
  loc.firmat = t;
}

}  // namespace kvd27
