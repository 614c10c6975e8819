// Third party of an invoice, and its numbering and registration when an
// accounting export file is configured.
#include <string>

#include "base/numtext.h"
#include "compute/compute.h"
#include "host/invoice_key.h"

namespace kvd27 {

namespace {
// Goes through the number, so blanks or zeros already in the text do not change the width: "3"
// with width 2 becomes "03".
std::string ZeroFilledText(std::string_view text, int width) {
  return ZeroFilled(TextToInt(text), width);
}

Flow NumberingStep(RunState& r);
Flow RegistrationStep(RunState& r);

// Shared by the registration and the commit. It reads the number from loc.documento and the reason
// from the host, so call it before either is changed. The number is right-aligned, hence the trim.
Flow RegistrationFailed(RunState& r) {
  r.Message("No se pudo registrar la factura " + std::string(TrimLeft(r.loc.documento.full())) +
                ": " + r.host.ErrorText(),
            "", false);
  return r.ReturnRoutine();
}

}  // namespace

// Fills the client's data for the invoice in hand and, with an export file configured, goes on to
// draw a number and register it. The result is left in loc and in the flags of the run state.
Flow ThirdPartyStep(RunState& r) {
  Loc& loc = r.loc;
  Host& host = r.host;
  // Emptied before the first read, so that an early return leaves no number or export data from
  // the previous invoice.
  loc.nitc.clear();
  loc.detalle.clear();
  loc.ccostoc.clear();
  loc.documento.clear();
  loc.fechagen = 0;
  r.invoice_without_party = false;
  r.period_left_out = false;

  const MlcRecord& mlc = host.mlc;
  ProRecord& pro = host.pro;
  pro.nit = mlc.nit.str();
  const bool found = host.GetPRO();
  // GetPRO is false for a missing client and may be so for a failed read; this check keeps a fault
  // from being reported as a client not found.
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  if (!found) {
    r.Message("Tercero No Encontrado ", "", true);
    // The previous invoice's client must never print on this one.
    loc.emppro.clear();
    loc.nit.clear();
    loc.dir.clear();
    loc.tel.clear();
    loc.ccosto.clear();
    loc.f_factura = 0;
    loc.mensaje.clear();
    r.invoice_without_party = true;
    // The run goes on with this invoice, but returning here means no number is drawn for it.
    return Flow::kGoOn;
  }
  loc.emppro = pro.nombre.str();
  loc.nit = std::string(pro.nitnum.trimmed()) + "-" + std::string(pro.dv.trimmed());

  DtsRecord& dts = host.dts;
  dts = DtsRecord{};
  dts.tipo = "Grupo";
  dts.codigo = mlc.convenio.str();
  // A failed fetch is followed by a blank record, so the cost centre comes out empty and not half
  // filled.
  if (!host.FetchDTS()) dts = DtsRecord{};
  loc.ccosto = dts.descripcion.str();

  loc.dir = pro.direccion.str();
  loc.tel = pro.telefono.str();
  loc.f_factura = r.platform.Today();

  CpvRecord& cpv = host.cpv;
  cpv.convenio = mlc.convenio.str();
  cpv.ano = mlc.ano.str();
  cpv.mes = mlc.mes.str();
  cpv.prd = mlc.periodo.str();
  (void)host.GetCPV();
  loc.mensaje = cpv.mensaje.str();

  if (r.Tracing()) r.Trace(std::string("LOC:ARCHIVO ") + std::string(loc.archivo.full()));
  if (!r.ExportConfigured()) return Flow::kGoOn;

  loc.nitc = pro.nitnum.str();
  loc.detalle = loc.mensaje.str();
  loc.ccostoc = mlc.convenio.str();
  // The export takes the date of the period's record, while the printed invoice date above is
  // today's.
  loc.fechagen = cpv.fecha;
  // The number has to come first, because the registration copies it from loc.documento.
  if (NumberingStep(r) == Flow::kEnded) return Flow::kEnded;
  if (RegistrationStep(r) == Flow::kEnded) return Flow::kEnded;
  if (r.period_left_out) return Flow::kGoOn;

  if (r.Tracing()) {
    std::string t = " MLC:CONVENIO ";
    t += mlc.convenio.str();
    t += " PERIODO " + ZeroFilledText(mlc.ano.str(), 4) + ZeroFilledText(mlc.mes.str(), 2) +
         ZeroFilledText(mlc.periodo.str(), 2) + " CONSECUTIVO ";
    t += loc.documento.full();
    r.Trace(t);
    t = " LOC:NITC ";
    t += loc.nitc.full();
    t += " LOC:DETALLE ";
    t += loc.detalle.full();
    t += " LOC:CCOSTOC ";
    t += loc.ccostoc.full();
    t += " LOC:FECHAGEN " + DateDmyDots(loc.fechagen) + " LOC:DOCUMENTO ";
    t += loc.documento.full();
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
  glo.modulo = "KVD27";
  if (!host.Ogencns()) {
    r.Message("No se pudo obtener el consecutivo de la factura: " + host.ErrorText(), "", false);
    return r.ReturnRoutine();
  }
  // Nine characters wide with blanks in front: 1234 is stored as five blanks and the four digits.
  loc.documento = RightAligned(host.cns.consecutivo, 9);
  if (r.Tracing()) {
    std::string t = " CONSECUTIVO ";
    t += loc.documento.full();
    t += " MODULO ";
    t += glo.modulo.str();
    t += " CONVENIO ";
    t += host.mlc.convenio.str();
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
  // Starts from a fresh record so that nothing of the previous invoice is registered with this
  // one.
  fct = FctRecord{};
  fct.cia = glo.ciausr.str();
  fct.tipo = "C";
  fct.n_factura = RightAligned(TextToInt(loc.documento.full()), 9);
  if (r.Tracing()) r.Trace(std::string(" FCT:N_FACTURA ") + std::string(fct.n_factura.str()));
  fct.nit = loc.nitc.full();
  fct.fecha = host.cpv.fecha;
  fct.fecha_ven = fct.fecha + fct.dias;
  fct.ano = mlc.ano.str();
  fct.mes = mlc.mes.str();
  fct.prd = mlc.periodo.str();
  fct.usuario = glo.usuario.str();
  fct.grupo = glo.grupo.str();
  // Built from company, agreement, year, month and period, so a second registration of the same
  // period gives the same key.
  fct.cnsfct = InvoiceKey(glo.ciausr.str(), mlc.convenio.str(), mlc.ano.str(), mlc.mes.str(),
                          mlc.periodo.str());
  if (!host.AppendFCT()) {
    if (host.AlreadyInvoiced()) {
      // Another run has invoiced the period meanwhile; its number is given
      // back and the host names the period.
      loc.documento.clear();
      r.period_left_out = true;
      return Flow::kGoOn;
    }
    return RegistrationFailed(r);
  }
  // Raised after the append has succeeded; CommitInvoiceStep does nothing without it.
  r.invoice_numbered = true;
  if (r.Tracing()) r.Trace(std::string("FCT:CNSFCT ") + std::string(fct.cnsfct.str()));
  return Flow::kGoOn;
}

}  // namespace

Flow CommitInvoiceStep(RunState& r) {
  if (!r.invoice_numbered) return Flow::kGoOn;
  // Lowered before the attempt, so a repeated call cannot commit the same invoice twice, whether
  // this one succeeds or fails.
  r.invoice_numbered = false;
  if (!r.host.CommitInvoice(r.held_export.Pending())) {
    // The pending records are already in the total and have to come off it before they are
    // dropped, while their count can still be read: 40 counted with 13 pending leaves 27.
    r.summary.export_records -= r.held_export.PendingRecords();
    r.held_export.DropPending();
    return RegistrationFailed(r);
  }
  // The held records are marked and the invoice counted after the host has accepted the unit, so
  // summary.registered leaves out failed commits.
  r.held_export.Committed();
  ++r.summary.registered;
  return Flow::kGoOn;
}

}  // namespace kvd27
