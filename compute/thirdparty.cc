// Third party of an invoice, and its numbering and registration when an
// accounting export file is configured.
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

namespace {
std::string ZeroFilledText(std::string_view text, int width) {
  return ZeroFilled(TextToInt(text), width);
}
}  // namespace

// The name is tested upper-cased and without trailing blanks; upper-casing
// never empties a text, so that is the blank test.
bool Run::ExportConfigured() const { return !loc.ARCHIVO.blank(); }

Flow Run::ThirdPartyStep() {
  loc.NITC.clear();
  loc.DETALLE.clear();
  loc.CCOSTOC.clear();
  loc.DOCUMENTO.clear();
  loc.FECHAGEN = 0;
  invoice_without_party_ = false;

  const MlcRecord& mlc = host_.mlc;
  ProRecord& pro = host_.pro;
  pro.NIT = mlc.NIT.str();
  const bool found = host_.GetPRO();
  if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
  if (!found) {
    Message("Tercero No Encontrado ", "", true);
    // The previous invoice's client must never print on this one.
    loc.EMPPRO.clear();
    loc.NIT.clear();
    loc.DIR.clear();
    loc.TEL.clear();
    loc.CCOSTO.clear();
    loc.F_FACTURA = 0;
    loc.MENSAJE.clear();
    invoice_without_party_ = true;
    return Flow::kGoOn;
  }
  loc.EMPPRO = pro.NOMBRE.str();
  loc.NIT = std::string(pro.NITNUM.trimmed()) + "-" + std::string(pro.DV.trimmed());

  DtsRecord& dts = host_.dts;
  dts = DtsRecord{};
  dts.TIPO = "Grupo";
  dts.CODIGO = mlc.CONVENIO.str();
  if (!host_.FetchDTS()) dts = DtsRecord{};
  loc.CCOSTO = dts.DESCRIPCION.str();

  loc.DIR = pro.DIRECCION.str();
  loc.TEL = pro.TELEFONO.str();
  loc.F_FACTURA = platform_.Today();

  CpvRecord& cpv = host_.cpv;
  cpv.CONVENIO = mlc.CONVENIO.str();
  cpv.ANO = mlc.ANO.str();
  cpv.MES = mlc.MES.str();
  cpv.PRD = mlc.PERIODO.str();
  (void)host_.GetCPV();
  loc.MENSAJE = cpv.MENSAJE.str();

  if (Tracing()) Trace(std::string("LOC:ARCHIVO ") + std::string(loc.ARCHIVO.full()));
  if (!ExportConfigured()) return Flow::kGoOn;

  loc.NITC = pro.NITNUM.str();
  loc.DETALLE = loc.MENSAJE.str();
  loc.CCOSTOC = mlc.CONVENIO.str();
  loc.FECHAGEN = cpv.FECHA;
  // No number is drawn for an invoice whose data could not all be read.
  if (CheckDatabase() == Flow::kEnded) return Flow::kEnded;
  if (NumberingStep() == Flow::kEnded) return Flow::kEnded;
  if (RegistrationStep() == Flow::kEnded) return Flow::kEnded;

  if (Tracing()) {
    std::string t = " MLC:CONVENIO ";
    t += mlc.CONVENIO.str();
    t += " PERIODO " + ZeroFilledText(mlc.ANO.str(), 4) + ZeroFilledText(mlc.MES.str(), 2) +
         ZeroFilledText(mlc.PERIODO.str(), 2) + " CONSECUTIVO ";
    t += loc.DOCUMENTO.full();
    Trace(t);
    t = " LOC:NITC ";
    t += loc.NITC.full();
    t += " LOC:DETALLE ";
    t += loc.DETALLE.full();
    t += " LOC:CCOSTOC ";
    t += loc.CCOSTOC.full();
    t += " LOC:FECHAGEN " + DateDmyDots(loc.FECHAGEN) + " LOC:DOCUMENTO ";
    t += loc.DOCUMENTO.full();
    Trace(t);
  }
  return Flow::kGoOn;
}

Flow Run::NumberingStep() {
  glo.MODULO = "KVD27";
  if (!host_.OGENCNS()) {
    Message("No se pudo obtener el consecutivo de la factura: " + host_.ErrorText(), "", false);
    return ReturnRoutine();
  }
  loc.DOCUMENTO = RightAligned(host_.cns.CONSECUTIVO, 9);
  if (Tracing()) {
    std::string t = " CONSECUTIVO ";
    t += loc.DOCUMENTO.full();
    t += " MODULO ";
    t += glo.MODULO.str();
    t += " CONVENIO ";
    t += host_.mlc.CONVENIO.str();
    Trace(t);
  }
  return Flow::kGoOn;
}

Flow Run::RegistrationStep() {
  const MlcRecord& mlc = host_.mlc;
  FctRecord& fct = host_.fct;
  fct = FctRecord{};
  fct.CIA = glo.CIAUSR.str();
  fct.TIPO = "C";
  fct.N_FACTURA = RightAligned(TextToInt(loc.DOCUMENTO.full()), 9);
  if (Tracing()) Trace(std::string(" FCT:N_FACTURA ") + std::string(fct.N_FACTURA.str()));
  fct.NIT = loc.NITC.full();
  fct.FECHA = host_.cpv.FECHA;
  fct.FECHA_VEN = fct.FECHA + fct.DIAS;
  fct.ANO = mlc.ANO.str();
  fct.MES = mlc.MES.str();
  fct.PRD = mlc.PERIODO.str();
  fct.USUARIO = glo.USUARIO.str();
  fct.GRUPO = glo.GRUPO.str();
  std::string key(glo.CIAUSR.trimmed());
  key += "#";
  key += mlc.CONVENIO.trimmed();
  key += "#" + ZeroFilledText(mlc.ANO.str(), 4) + "#" + ZeroFilledText(mlc.MES.str(), 2) + "#" +
         ZeroFilledText(mlc.PERIODO.str(), 2);
  fct.CNSFCT = key;
  if (!host_.AppendFCT()) {
    Message("No se pudo registrar la factura " + std::string(TrimLeft(loc.DOCUMENTO.full())) +
                ": " + host_.ErrorText(),
            "", false);
    return ReturnRoutine();
  }
  ++summary_.registered;
  if (Tracing()) Trace(std::string("FCT:CNSFCT ") + std::string(fct.CNSFCT.str()));
  return Flow::kGoOn;
}

}  // namespace kvd27
