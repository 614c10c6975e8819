// The accounting export file: prepared once per run, one record per
// invoice line with a positive amount, closed at the normal end.
#include <string>

#include "output/export_record.h"
#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

namespace {

void Place(std::string* rec, const ArcField& f, std::string_view text) {
  // Byte-exact fields: a UTF-8 character that does not fit whole is left
  // out rather than split.
  std::size_t n = CutPoint(text, f.width);
  rec->replace(f.offset, n, text.substr(0, n));
}

const ArcField& Field(std::size_t i) { return kArc[i]; }

std::string Amount18(double v) { return ZeroFilled(TruncToInt64(RoundHalfAwayFromZero15(v)), 18); }

}  // namespace

std::string BuildArcRecord(const ArcValues& v) {
  std::string rec(kArcWidth, ' ');
  Place(&rec, Field(0), v.cuenta);
  Place(&rec, Field(1), v.comprobante);
  Place(&rec, Field(2), v.fecha);
  Place(&rec, Field(3), v.documento);
  Place(&rec, Field(4), v.documento);
  Place(&rec, Field(5), v.nit);
  Place(&rec, Field(6), v.detalle);
  Place(&rec, Field(7), v.tipo);
  Place(&rec, Field(8), Amount18(v.valor));
  Place(&rec, Field(9), ".");
  Place(&rec, Field(10), "00");
  Place(&rec, Field(11), Amount18(v.base));
  Place(&rec, Field(12), ".");
  Place(&rec, Field(13), "00");
  Place(&rec, Field(14), v.ccosto);
  Place(&rec, Field(16), "\r");
  return rec;
}

Flow Run::PrepareExport() {
  // The name is used as configured: upper-casing it would write to another
  // path on a case-sensitive file system.
  std::string name(loc.ARCHIVO.trimmed());
  if (name.empty()) return Flow::kGoOn;
  TextLineFile& file = files_.export_file;
  file.Close();
  file.SetName(name);
  summary_.export_file = name;

  // Another run that holds the file open keeps it: its records must not be
  // deleted under it.
  {
    TextLineFile probe;
    probe.SetName(name);
    if (!probe.Open(TextLineFile::Access::kRead, TextLineFile::Share::kDenyWrite) &&
        probe.InUse()) {
      Message("El archivo para contabilizar " + name + " está en uso por otra ejecución (in use)",
              "", false);
      summary_.export_file.clear();
      return ReturnRoutine();
    }
  }
  (void)file.Remove();
  if (!file.Create() ||
      !file.Open(TextLineFile::Access::kReadWrite, TextLineFile::Share::kDenyWrite)) {
    Message("No se pudo crear el archivo para contabilizar " + name + ": " + file.Error(), "",
            false);
    summary_.export_file.clear();
    return ReturnRoutine();
  }
  return Flow::kGoOn;
}

void Run::CloseExport() {
  if (ExportConfigured()) files_.export_file.Close();
}

bool Run::ReleaseExport(bool now) {
  if (release_failed_) return false;
  if (!host_.RegistrationsDurable(now)) {
    const std::string fault = host_.Fault().message();
    if (!now && fault.empty()) return true;  // the group is not due yet
    // The invoices may not be kept: their lines must not reach the ledger.
    summary_.export_records -= export_held_records_;
    export_held_.clear();
    export_held_records_ = 0;
    release_failed_ = true;
    platform_.Message("Error de la base de datos: " + (fault.empty() ? host_.ErrorText() : fault),
                      "", false);
    return false;
  }
  if (export_held_.empty()) return true;
  TextLineFile& file = files_.export_file;
  const bool written = file.AppendLines(export_held_);
  if (!written) summary_.export_records -= export_held_records_;
  export_held_.clear();
  export_held_records_ = 0;
  if (!written) {
    release_failed_ = true;
    platform_.Message(
        "No se pudo escribir en el archivo para contabilizar " + file.Name() + ": " + file.Error(),
        "", false);
  }
  return written;
}

void Run::Message(std::string_view text, std::string_view caption, bool info_icon) {
  (void)ReleaseExport(true);
  platform_.Message(text, caption, info_icon);
}

Flow Run::WriteAccountingLine() {
  if (!ExportConfigured()) return Flow::kGoOn;
  TvpLine& line = tvp[Ix];
  std::string t;
  if (Tracing()) {
    t = "Ix# " + IntText(Ix) + " CUENTA ";
    t += line.CUENTA.full();
    t += " TIPO ";
    t += line.TIPO.full();
    Trace(t);
  }
  if (line.IND_NETO == 1) {
    auto g = [&](int n) { return tvp[n].VLRGRV; };
    loc.VALOR =
        g(1) + g(2) + g(3) + g(4) + g(5) + g(6) + g(7) + g(8) - g(9) + g(10) - g(11) - g(12);
    loc.BASE = 0;
    if (Tracing()) Trace(t + " IND_NETO " + IntText(line.IND_NETO));
  }
  if (Ix >= 1 && Ix <= 9) loc.BASE = 0;
  if (!(loc.VALOR > 0)) return Flow::kGoOn;
  if (invoice_without_party_) return Flow::kGoOn;

  ArcValues v;
  std::string cuenta(line.CUENTA.full().substr(0, 10));
  std::string fecha = DateMdy(loc.FECHAGEN);
  v.cuenta = cuenta;
  v.comprobante = loc.COMPROBANTE.full();
  v.fecha = fecha;
  v.documento = loc.DOCUMENTO.full();
  v.nit = loc.NITC.full();
  v.detalle = loc.DETALLE.full();
  v.tipo = line.TIPO.full();
  v.valor = loc.VALOR;
  v.base = loc.BASE;
  v.ccosto = loc.CCOSTOC.full();
  export_held_ += BuildArcRecord(v);
  export_held_ += "\r\n";
  ++export_held_records_;
  ++summary_.export_records;

  if (Tracing()) {
    t = " GRABANDO Ix# " + IntText(Ix) + " CUENTA ";
    t += line.CUENTA.full();
    t += " LOC:COMPROBANTE ";
    t += loc.COMPROBANTE.full();
    t += " LOC:CCOSTOC ";
    t += loc.CCOSTOC.full();
    t += " LOC:FECHAGEN " + DateDmySlashes(loc.FECHAGEN) + " LOC:DOCUMENTO ";
    t += loc.DOCUMENTO.full();
    t += " LOC:NIT ";
    t += loc.NIT.str();
    t += " LOC:valor " + RealText(loc.VALOR) + " BASE " + RealText(loc.BASE) + " LOC:CCOSTOC ";
    t += loc.CCOSTOC.full();
    t += " LOC:DETALLE ";
    t += loc.DETALLE.full();
    Trace(t);
  }
  return Flow::kGoOn;
}

}  // namespace kvd27
