// The accounting export file: prepared once per run, one record per
// invoice line with a positive amount, closed at the normal end. The file
// that stood there is kept under a dated name when the first record comes.
#include "output/export.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "base/numtext.h"
#include "output/export_record.h"

namespace kvd27 {

namespace {

std::string Amount18(double v) { return ZeroFilled(TruncToInt64(RoundHalfAwayFromZero15(v)), 18); }

}  // namespace

ArcRecord::ArcRecord() : text_(kArcWidth, ' ') {
  for (const ArcField& f : kArc) start_[static_cast<std::size_t>(f.name)] = f.offset;
  start_.back() = kArcWidth;
}

void ArcRecord::Set(Arc name, std::string_view text) {
  const ArcField& f = ArcFieldOf(name);
  const std::size_t k = static_cast<std::size_t>(name);
  // Widths count characters: the field takes the bytes of its first
  // `width` characters and a blank for each character short of the width.
  const CharCut cut = CutChars(text, f.width);
  const std::size_t at = start_[k], old = start_[k + 1] - at;
  const std::size_t bytes = cut.bytes + (f.width - cut.chars);
  if (bytes != old) {
    text_.replace(at, old, bytes, ' ');
    for (std::size_t j = k + 1; j < start_.size(); ++j) {
      start_[j] = static_cast<std::uint16_t>(start_[j] + bytes - old);
    }
  }
  std::memcpy(text_.data() + at, text.data(), cut.bytes);
  std::memset(text_.data() + at + cut.bytes, ' ', f.width - cut.chars);
}

std::string BuildArcRecord(const ArcValues& v) {
  ArcRecord rec;
  rec.Set(Arc::kCuenta, v.cuenta);
  rec.Set(Arc::kComprobante, v.comprobante);
  rec.Set(Arc::kFecha, v.fecha);
  rec.Set(Arc::kDocumento, v.documento);
  rec.Set(Arc::kDocumentoRef, v.documento);
  rec.Set(Arc::kNit, v.nit);
  rec.Set(Arc::kDetalle, v.detalle);
  rec.Set(Arc::kTipo, v.tipo);
  rec.Set(Arc::kValores, Amount18(v.valor));
  rec.Set(Arc::kPunto, ".");
  rec.Set(Arc::kDecimal, "00");
  rec.Set(Arc::kBase, Amount18(v.base));
  rec.Set(Arc::kPuntoB, ".");
  rec.Set(Arc::kDecimalB, "00");
  rec.Set(Arc::kCcosto, v.ccosto);
  rec.Set(Arc::kFin, "\r");
  return rec.text();
}

Flow PrepareExport(RunState& r) {
  // The name is used as configured: upper-casing it would write to another
  // path on a case-sensitive file system.
  std::string name(r.loc.archivo.trimmed());
  if (name.empty()) return Flow::kGoOn;
  TextLineFile& file = r.files.export_file;
  file.Close();
  file.SetName(name);
  r.summary.export_file = name;

  // Another run that holds the file open keeps it: its records must not be
  // deleted under it.
  {
    TextLineFile probe;
    probe.SetName(name);
    if (probe.Open(TextLineFile::Access::kRead, TextLineFile::Share::kDenyWrite).IsUnavailable()) {
      r.Message("El archivo para contabilizar " + name + " está en uso por otra ejecución (in use)",
                "", false);
      r.summary.export_file.clear();
      return r.ReturnRoutine();
    }
  }
  // An existing file is kept as it is until the run has a record for it:
  // the first record keeps its lines under a dated name (RunState). A file
  // that does not exist yet is made now, so that a folder it cannot be made
  // in ends the run before any number is drawn.
  std::error_code absent;
  Status created;
  if (!std::filesystem::exists(name, absent)) created = file.Create();
  if (created.ok()) {
    created = file.Open(TextLineFile::Access::kReadWrite, TextLineFile::Share::kDenyWrite);
  }
  if (!created.ok()) {
    r.Message("No se pudo crear el archivo para contabilizar " + name + ": " + created.message(),
              "", false);
    r.summary.export_file.clear();
    return r.ReturnRoutine();
  }
  return Flow::kGoOn;
}

void CloseExport(RunState& r) {
  if (r.ExportConfigured()) r.files.export_file.Close();
}

Flow WriteAccountingLine(RunState& r) {
  // A record valued from a read that failed is not written.
  if (r.CheckFault() == Flow::kEnded) return Flow::kEnded;
  if (!r.ExportConfigured()) return Flow::kGoOn;
  Loc& loc = r.loc;
  const Long ix = r.ix;
  TvpLine& line = r.tvp[ix];
  std::string t;
  if (r.Tracing()) {
    t = "Ix# " + IntText(ix) + " CUENTA ";
    t += line.cuenta.full();
    t += " TIPO ";
    t += line.tipo.full();
    r.Trace(t);
  }
  if (line.ind_neto == 1) {
    // The net of the lines as they stand now: the lines after this one are
    // not valued yet.
    loc.valor = TotalsOfLines(r.tvp).totalneto;
    loc.base = 0;
    if (r.Tracing()) r.Trace(t + " IND_NETO " + IntText(line.ind_neto));
  }
  if (ix >= 1 && ix <= 9) loc.base = 0;
  if (!(loc.valor > 0)) return Flow::kGoOn;
  if (r.invoice_without_party) return Flow::kGoOn;

  ArcValues v;
  std::string_view cuenta = line.cuenta.full();  // its first 10 characters
  // Every line of a run has the same accounting date: its text is made
  // once, not once per record.
  thread_local Date fecha_of = 0;
  thread_local std::string fecha;
  if (fecha.empty() || fecha_of != loc.fechagen) {
    fecha = DateMdy(loc.fechagen);
    fecha_of = loc.fechagen;
  }
  v.cuenta = cuenta;
  v.comprobante = loc.comprobante.full();
  v.fecha = fecha;
  v.documento = loc.documento.full();
  v.nit = loc.nitc.full();
  v.detalle = loc.detalle.full();
  v.tipo = line.tipo.full();
  v.valor = loc.valor;
  v.base = loc.base;
  v.ccosto = loc.ccostoc.full();
  r.held_export.Hold(BuildArcRecord(v));
  ++r.summary.export_records;

  if (r.Tracing()) {
    t = " GRABANDO Ix# " + IntText(ix) + " CUENTA ";
    t += line.cuenta.full();
    t += " LOC:COMPROBANTE ";
    t += loc.comprobante.full();
    t += " LOC:CCOSTOC ";
    t += loc.ccostoc.full();
    t += " LOC:FECHAGEN " + DateDmySlashes(loc.fechagen) + " LOC:DOCUMENTO ";
    t += loc.documento.full();
    t += " LOC:NIT ";
    t += loc.nit.str();
    t += " LOC:valor " + RealText(loc.valor) + " BASE " + RealText(loc.base) + " LOC:CCOSTOC ";
    t += loc.ccostoc.full();
    t += " LOC:DETALLE ";
    t += loc.detalle.full();
    r.Trace(t);
  }
  return Flow::kGoOn;
}

}  // namespace kvd27
