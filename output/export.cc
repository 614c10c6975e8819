// The accounting export file: prepared once per run, one record per
// invoice line with a positive amount, closed at the normal end. The file
// that stood there is kept under a dated name when the first record comes.
#include "output/export.h"

#include <filesystem>
#include <string>

#include "base/numtext.h"
#include "output/export_record.h"

namespace kvd27 {

namespace {

static_assert(ArcFieldOf(Arc::kValores).width == kAmountDigits &&
                  ArcFieldOf(Arc::kBase).width == kAmountDigits,
              "the run refuses the amounts these fields cannot hold");

std::string Amount18(double v) { return ZeroFilled(TruncToInt64(RoundHalfAwayFromZero15(v)), 18); }

// What a database text becomes in a record. A control character (a CR LF
// above all, where the ledger and `kvd27 check` split the file into
// records) is written as a blank, so the record keeps its one CR LF at its
// end. A byte that continues no character is written as the "?" the file
// has for it anyway: standing first in a field, it would join the last
// character of the field before and move every field after it.
std::string_view RecordText(std::string_view text, std::string* buffer) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  auto stray = [](unsigned char c) { return c >= 0x80 && c < 0xC0; };
  bool clean = true;
  for (std::size_t i = 0; i < text.size() && clean; i = CharEnd(text, i)) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    clean = !control(c) && !stray(c);
  }
  if (clean) return text;
  buffer->clear();
  for (std::size_t i = 0, end; i < text.size(); i = end) {
    end = CharEnd(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (control(c)) {
      *buffer += ' ';
    } else if (stray(c)) {
      *buffer += '?';
    } else {
      buffer->append(text.substr(i, end - i));
    }
  }
  return *buffer;
}

}  // namespace

void ArcRecord::Set(Arc name, std::string_view text) {
  const ArcField& f = ArcFieldOf(name);
  // Offsets and widths count characters. While every character is one
  // byte (nearly every record) they are byte offsets too; after a wider
  // one the field is found by walking the characters before it.
  std::size_t at = f.offset, old = f.width;
  if (wide_) {
    at = CutPoint(text_, f.offset);
    old = CutPoint(std::string_view(text_).substr(at), f.width);
  }
  const CharCut cut = CutChars(text, f.width);
  if (cut.bytes != cut.chars) wide_ = true;
  text_.replace(at, old, text.substr(0, cut.bytes));
  text_.insert(at + cut.bytes, f.width - cut.chars, ' ');
}

std::string BuildArcRecord(const ArcValues& v) {
  ArcRecord rec;
  std::string b;
  rec.Set(Arc::kCuenta, RecordText(v.cuenta, &b));
  rec.Set(Arc::kComprobante, RecordText(v.comprobante, &b));
  rec.Set(Arc::kFecha, v.fecha);
  rec.Set(Arc::kDocumento, v.documento);
  rec.Set(Arc::kDocumentoRef, v.documento);
  rec.Set(Arc::kNit, RecordText(v.nit, &b));
  rec.Set(Arc::kDetalle, RecordText(v.detalle, &b));
  rec.Set(Arc::kTipo, RecordText(v.tipo, &b));
  rec.Set(Arc::kValores, Amount18(v.valor));
  rec.Set(Arc::kPunto, ".");
  rec.Set(Arc::kDecimal, "00");
  rec.Set(Arc::kBase, Amount18(v.base));
  rec.Set(Arc::kPuntoB, ".");
  rec.Set(Arc::kDecimalB, "00");
  rec.Set(Arc::kCcosto, RecordText(v.ccosto, &b));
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
  // The net is summed here: a sum of amounts that fit may not.
  if (line.ind_neto == 1 &&
      r.CheckAmount(loc.valor, "Línea " + IntText(ix) + ", neto") == Flow::kEnded) {
    return Flow::kEnded;
  }
  if (!(loc.valor > 0)) return Flow::kGoOn;
  if (r.invoice_without_party) return Flow::kGoOn;

  ArcValues v;
  std::string_view cuenta = line.cuenta.full();  // its first 10 characters
  std::string fecha = DateMdy(loc.fechagen);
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
