// Third party of an invoice, and its numbering and registration when an
// accounting export file is configured.
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"

namespace kvd27 {

namespace {
std::string ZeroFilledText(std::string_view text, int width) {
  return ZeroFilled(TextToInt(text), width);
}

Flow NumberingStep(RunState& r);
Flow RegistrationStep(RunState& r);

}  // namespace

Flow ThirdPartyStep(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  loc.NITC.clear();
  loc.DETALLE.clear();
  loc.CCOSTOC.clear();
  loc.DOCUMENTO.clear();
  loc.FECHAGEN = 0;
  r.invoice_without_party = false;

  const MlcRecord& mlc = host.mlc;
  ProRecord& pro = host.pro;
  pro.NIT = mlc.NIT.str();
  const bool found = host.GetPRO();
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  if (!found) {
    r.Message("Tercero No Encontrado ", "", true);
    // The previous invoice's client must never print on this one.
    loc.EMPPRO.clear();
    loc.NIT.clear();
    loc.DIR.clear();
    loc.TEL.clear();
    loc.CCOSTO.clear();
    loc.F_FACTURA = 0;
    loc.MENSAJE.clear();
    r.invoice_without_party = true;
    return Flow::kGoOn;
  }
  loc.EMPPRO = pro.NOMBRE.str();
  loc.NIT = std::string(pro.NITNUM.trimmed()) + "-" + std::string(pro.DV.trimmed());

  DtsRecord& dts = host.dts;
  dts = DtsRecord{};
  dts.TIPO = "Grupo";
  dts.CODIGO = mlc.CONVENIO.str();
  if (!host.FetchDTS()) dts = DtsRecord{};
  loc.CCOSTO = dts.DESCRIPCION.str();

  loc.DIR = pro.DIRECCION.str();
  loc.TEL = pro.TELEFONO.str();
  loc.F_FACTURA = r.platform.Today();

  CpvRecord& cpv = host.cpv;
  cpv.CONVENIO = mlc.CONVENIO.str();
  cpv.ANO = mlc.ANO.str();
  cpv.MES = mlc.MES.str();
  cpv.PRD = mlc.PERIODO.str();
  (void)host.GetCPV();
  loc.MENSAJE = cpv.MENSAJE.str();

  if (r.Tracing()) r.Trace(std::string("LOC:ARCHIVO ") + std::string(loc.ARCHIVO.full()));
  if (!r.ExportConfigured()) return Flow::kGoOn;

  loc.NITC = pro.NITNUM.str();
  loc.DETALLE = loc.MENSAJE.str();
  loc.CCOSTOC = mlc.CONVENIO.str();
  loc.FECHAGEN = cpv.FECHA;
  if (NumberingStep(r) == Flow::kEnded) return Flow::kEnded;
  if (RegistrationStep(r) == Flow::kEnded) return Flow::kEnded;

  if (r.Tracing()) {
    std::string t = " MLC:CONVENIO ";
    t += mlc.CONVENIO.str();
    t += " PERIODO " + ZeroFilledText(mlc.ANO.str(), 4) + ZeroFilledText(mlc.MES.str(), 2) +
         ZeroFilledText(mlc.PERIODO.str(), 2) + " CONSECUTIVO ";
    t += loc.DOCUMENTO.full();
    r.Trace(t);
    t = " LOC:NITC ";
    t += loc.NITC.full();
    t += " LOC:DETALLE ";
    t += loc.DETALLE.full();
    t += " LOC:CCOSTOC ";
    t += loc.CCOSTOC.full();
    t += " LOC:FECHAGEN " + DateDmyDots(loc.FECHAGEN) + " LOC:DOCUMENTO ";
    t += loc.DOCUMENTO.full();
    r.Trace(t);
  }
  return Flow::kGoOn;
}

namespace {

Flow NumberingStep(RunState& r) {
  Loc& loc = r.loc;
  Globals& glo = r.glo;
  Host& host = r.host;
  // No number is drawn for an invoice whose data could not all be read.
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  glo.MODULO = "KVD27";
  if (!host.OGENCNS()) {
    r.Message("No se pudo obtener el consecutivo de la factura: " + host.ErrorText(), "", false);
    return r.ReturnRoutine();
  }
  loc.DOCUMENTO = RightAligned(host.cns.CONSECUTIVO, 9);
  if (r.Tracing()) {
    std::string t = " CONSECUTIVO ";
    t += loc.DOCUMENTO.full();
    t += " MODULO ";
    t += glo.MODULO.str();
    t += " CONVENIO ";
    t += host.mlc.CONVENIO.str();
    r.Trace(t);
  }
  return Flow::kGoOn;
}

Flow RegistrationStep(RunState& r) {
  Loc& loc = r.loc;
  Globals& glo = r.glo;
  Host& host = r.host;
  const MlcRecord& mlc = host.mlc;
  FctRecord& fct = host.fct;
  fct = FctRecord{};
  fct.CIA = glo.CIAUSR.str();
  fct.TIPO = "C";
  fct.N_FACTURA = RightAligned(TextToInt(loc.DOCUMENTO.full()), 9);
  if (r.Tracing()) r.Trace(std::string(" FCT:N_FACTURA ") + std::string(fct.N_FACTURA.str()));
  fct.NIT = loc.NITC.full();
  fct.FECHA = host.cpv.FECHA;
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
  if (!host.AppendFCT()) {
    r.Message("No se pudo registrar la factura " + std::string(TrimLeft(loc.DOCUMENTO.full())) +
                  ": " + host.ErrorText(),
              "", false);
    return r.ReturnRoutine();
  }
  ++r.summary.registered;
  if (r.Tracing()) r.Trace(std::string("FCT:CNSFCT ") + std::string(fct.CNSFCT.str()));
  return Flow::kGoOn;
}

}  // namespace

}  // namespace kvd27
