// The accounting export file: prepared once per run, one record per
// invoice line with a positive amount, closed at the normal end. The file
// that stood there is kept under a dated name when the first record comes.
#include "output/export.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/numtext.h"
#include "base/windows1252.h"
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
  // Printable ASCII, the usual text, needs no look at characters.
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) >= 0x20 &&
         static_cast<unsigned char>(text[ascii]) < 0x7f) {
    ++ascii;
  }
  bool clean = true;
  for (std::size_t i = ascii; i < text.size() && clean; i = CharEnd(text, i)) {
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

ArcRecord::ArcRecord() : text_(kArcWidth, ' ') {
  for (std::size_t i = 0; i < std::size(kArc); ++i) start_[i] = kArc[i].offset;
  start_[std::size(kArc)] = kArcWidth;
}

void ArcRecord::Set(Arc name, std::string_view text) {
  const std::size_t i = static_cast<std::size_t>(name);
  const ArcField& f = kArc[i];
  // Widths count characters; a field's place in the text is kept in bytes,
  // so a wider character moves the fields after it without a walk.
  const std::size_t at = start_[i], old = start_[i + 1] - at;
  const std::size_t n = std::min(text.size(), f.width);
  if (old == f.width && AsciiPrefix(text.substr(0, n)) == n) {
    // Nearly every field: one byte a character, in and out.
    char* field = text_.data() + at;
    if (n > 0) std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', f.width - n);
    return;
  }
  const CharCut cut = CutChars(text, f.width);
  std::string field(text.substr(0, cut.bytes));
  field.append(f.width - cut.chars, ' ');
  text_.replace(at, old, field);
  for (std::size_t k = i + 1; k < start_.size(); ++k) start_[k] = start_[k] - old + field.size();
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
  r.files.export_lock.Release();
  file.SetName(name);
  r.summary.export_file = name;

  // The lock comes before anything is made, kept or replaced, and it is a
  // file of its own beside the export file: the export file itself is
  // renamed and replaced under it. Two runs can never both write the file.
  if (Status locked = r.files.export_lock.Acquire(name); !locked.ok()) {
    r.Message(
        locked.IsUnavailable()
            ? "El archivo para contabilizar " + name + " está en uso por otra ejecución (" +
                  locked.message() + ")"
            : "No se pudo bloquear el archivo para contabilizar " + name + ": " + locked.message(),
        "", false);
    r.summary.export_file.clear();
    return r.ReturnRoutine();
  }
  // An existing file is kept as it is until the run has a record for it:
  // the first record keeps its lines under a dated name (RunState). A file
  // that does not exist yet is made now, so that a folder it cannot be made
  // in ends the run before any number is drawn. Only a regular file is
  // written: a FIFO or a device there ends the run at once.
  if (Status opened = file.OpenOrMake(); !opened.ok()) {
    r.Message("No se pudo crear el archivo para contabilizar " + name + ": " + opened.message(), "",
              false);
    r.summary.export_file.clear();
    return r.ReturnRoutine();
  }
  return Flow::kGoOn;
}

void CloseExport(RunState& r) {
  if (r.ExportConfigured()) r.files.export_file.Close();
  r.files.export_lock.Release();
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
