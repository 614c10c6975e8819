// The settings a run reads through the host (LEERVSV), in reading order:
// the one list the run and the command's `settings` share.
#ifndef KVD27_RUN_SETTINGS_H_
#define KVD27_RUN_SETTINGS_H_

#include <string_view>

namespace kvd27 {

struct RunSetting {
  const char* key;
  const char* description;
  const char* type;  // "Numerica" or "Alfanumerica"
};

inline constexpr RunSetting kRunSettings[] = {
    {"KVD27:Debug", "Visualizar KVD21", "Numerica"},
    {"KVD27:CPTV", "CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:CPTV1", "FIN CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:CPTO4", "CONCEPTO RENGLON 4", "Alfanumerica"},
    {"KVD27:CPTO5", "CONCEPTO RENGLON 5", "Alfanumerica"},
    {"KVD27:CPTO7", "CONCEPTO RENGLON 7", "Alfanumerica"},
    {"KVD27:CPTO8", "CONCEPTO RENGLON 8", "Alfanumerica"},
    {"KVD27:CPTO10", "CONCEPTO RENGLON 10", "Alfanumerica"},
    {"KVD27:CPTO11", "CONCEPTO RENGLON 11", "Alfanumerica"},
    {"KVD27:CPTO12", "CONCEPTO RENGLON 12", "Alfanumerica"},
    {"KVD27:TopeIva", "Maneja Tope Iva", "Numerica"},
    {"KVD27:CPTODIASV", "CONCEPTO DIAS VENCIDOS", "Alfanumerica"},
    {"KVD27:Archivo", "Archivo para contabilizar Kvd27", "Alfanumerica"},
    {"KVD21:Comprobante", "Comprobante contabilizar Kvd27", "Alfanumerica"},
    {"KVD27:NumeroFactura", "Imprimir numero de factura (S/N)", "Alfanumerica"},
};

// The run's setting of that key (spelled exactly), or nullptr.
inline const RunSetting* FindRunSetting(std::string_view key) {
  for (const RunSetting& s : kRunSettings) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

}  // namespace kvd27

#endif  // KVD27_RUN_SETTINGS_H_
