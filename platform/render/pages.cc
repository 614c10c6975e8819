/*
 * Turns page models into PDF or PNG files: PlacePage computes a plan, and DrawPlan replays its
 * text runs onto a cairo context. Both outputs share that drawing routine and differ only in the
 * scale set beforehand, so the plan stays in thousandths of an inch. The PDF side keeps an open
 * document between calls: Open, then AddPage for each page, then Close, which alone commits the
 * file. The PNG side draws one page into memory and hands the pixels to libpng. Either way the
 * output goes through an OutputFile that is committed on success.
 */
#include "platform/render/pages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "platform/render/placement.h"
#include "platform/textfile.h"

namespace kvd27::render {

namespace {

constexpr double kPointsPerUnit = 72.0 / 1000.0;

// An err of 0 means no reason was recorded, and is worded as unknown.
std::string SystemError(const std::string& what, const std::string& path, int err) {
  return Format(Tr("%s %s: %s"), what.c_str(), path.c_str(),
                err ? std::strerror(err) : Tr("unknown error"));
}

// Draws the plan with user units of a thousandth of an inch, the sheet's
// top-left corner at the origin.
void DrawPlan(cairo_t* cr, const PagePlan& plan) {
  // Held for the whole plan, because the layouts drawn below are Pango objects shared with other
  // outputs.
  FontLock lock;
  cairo_save(cr);
  if (plan.landscape) {
    // A quarter turn counter-clockwise: the page's top edge runs up the
    // sheet's left edge, as printers turn landscape pages.
    cairo_translate(cr, 0, plan.width);
    // Together with the translation this maps page point (x, y) to sheet point (y, width - x). On
    // a page 15000 wide, the top-left corner lands at (0, 15000) and the top-right at (0, 0).
    cairo_rotate(cr, -M_PI / 2);
  }
  for (const TextRun& run : plan.runs) {
    // Saved for each run because a cairo clip can only shrink: without the restore, a later run
    // would be cut to the boxes of earlier ones.
    cairo_save(cr);
    if (run.clipped) {
      cairo_rectangle(cr, run.box_x, run.box_y, run.box_width, run.box_height);
      cairo_clip(cr);
    }
    // Red is in the lowest byte: 0x0000FF gives (1, 0, 0) and 0xFF0000 gives pure blue.
    const unsigned long c = static_cast<unsigned long>(run.color);
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
    // Pango draws from the layout's top-left corner, so the text's own baseline offset is taken
    // off. A run with baseline 500 and offset 120 starts at 380.
    cairo_move_to(cr, run.x, run.baseline - run.text->baseline);
    pango_cairo_show_layout(cr, DrawingLayout(*run.font, *run.text));
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace

// Lives on the heap because cairo keeps its address as the stream closure; moving the unique_ptr
// leaves that address valid.
struct PdfWriter::State {
  std::string path;
  // Written under a new name and renamed over the path when whole.
  OutputFile out;
  FILE* file = nullptr;
  int write_errno = 0;
  cairo_surface_t* surface = nullptr;

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    State* s = static_cast<State*>(closure);
    // After the first failure nothing more is written, and the first errno is kept for the report.
    if (s->write_errno) return CAIRO_STATUS_WRITE_ERROR;
    if (std::fwrite(data, 1, length, s->file) != length) {
      // write_errno doubles as the failure flag, so it must not stay 0 when errno gives no reason.
      s->write_errno = errno ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
};

PdfWriter::PdfWriter() = default;

PdfWriter::~PdfWriter() {
  if (state_) Close().IgnoreError();
}

Status PdfWriter::Open(const std::string& path) {
  if (state_)
    return Status::Refused(Format(Tr("a PDF document is already open: %s"), state_->path.c_str()));
  auto s = std::make_unique<State>();
  s->path = path;
  if (Status opened = s->out.Open(path); !opened.ok()) return opened;
  s->file = s->out.Stream();
  if (!s->file) return Status::Io(SystemError(Tr("cannot create"), path, errno));
  // The size given here is replaced page by page.
  s->surface = cairo_pdf_surface_create_for_stream(&State::Write, s.get(), 15 * 72.0, 7 * 72.0);
  // Cairo returns an error surface rather than null, so the status is what tells, and the surface
  // still has to be destroyed.
  if (cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS) {
    Status failed = Status::Io(Format(Tr("cannot start PDF %s: %s"), path.c_str(),
                                      cairo_status_to_string(cairo_surface_status(s->surface))));
    cairo_surface_destroy(s->surface);
    s->out.Abandon();
    return failed;
  }
  cairo_pdf_surface_set_metadata(s->surface, CAIRO_PDF_METADATA_CREATOR, "kvd27");
  // Set only after everything has succeeded, so a failed Open leaves the writer closed.
  state_ = std::move(s);
  pages_ = 0;
  return Status::Ok();
}

Status PdfWriter::AddPage(const PageModel& page) {
  if (!state_) return Status::Refused(Tr("no PDF document is open"));
  const PagePlan plan = PlacePage(page);
  // Must come before the page is drawn. A 15000 x 7000 sheet becomes 1080 x 504 points.
  cairo_pdf_surface_set_size(state_->surface, plan.sheet_width() * kPointsPerUnit,
                             plan.sheet_height() * kPointsPerUnit);
  cairo_t* cr = cairo_create(state_->surface);
  cairo_scale(cr, kPointsPerUnit, kPointsPerUnit);
  DrawPlan(cr, plan);
  cairo_show_page(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // The errno is preferred, since cairo itself only knows that a write failed.
  if (status != CAIRO_STATUS_SUCCESS || state_->write_errno) {
    return Status::Io(state_->write_errno
                          ? SystemError(Tr("cannot write"), state_->path, state_->write_errno)
                          : Format(Tr("cannot draw page in %s: %s"), state_->path.c_str(),
                                   cairo_status_to_string(status)));
  }
  ++pages_;
  return Status::Ok();
}

Status PdfWriter::Close() {
  if (!state_) return Status::Refused(Tr("no PDF document is open"));
  // Taken out first, so the writer is closed whatever the outcome and can be opened again.
  std::unique_ptr<State> s = std::move(state_);
  Status closed;
  if (pages_ == 0) closed = Status::Invalid(Format(Tr("no pages to write to %s"), s->path.c_str()));
  // Finishing sends the rest of the PDF through Write, so the error checks must follow it and the
  // stream must still be open.
  cairo_surface_finish(s->surface);
  const cairo_status_t status = cairo_surface_status(s->surface);
  cairo_surface_destroy(s->surface);
  if (closed.ok() && s->write_errno) {
    closed = Status::Io(SystemError(Tr("cannot write"), s->path, s->write_errno));
  } else if (closed.ok() && status != CAIRO_STATUS_SUCCESS) {
    closed = Status::Io(
        Format(Tr("cannot finish PDF %s: %s"), s->path.c_str(), cairo_status_to_string(status)));
  }
  if (!closed.ok()) {
    s->out.Abandon();
    return closed;
  }
  return s->out.Commit();
}

Status WritePdf(const std::vector<PageModel>& pages, const std::string& path) {
  // Checked before Open so that an empty list touches no file.
  if (pages.empty()) return Status::Invalid(Format(Tr("no pages to write to %s"), path.c_str()));
  PdfWriter writer;
  if (Status opened = writer.Open(path); !opened.ok()) return opened;
  for (const PageModel& page : pages) {
    if (Status added = writer.AddPage(page); !added.ok()) {
      writer.Close().IgnoreError();
      return added;
    }
  }
  return writer.Close();
}

namespace {

// libpng reports through these instead of printing to standard error: the
// message is kept for the caller and the write abandoned.
void PngError(png_structp png, png_const_charp message) {
  // The error pointer is SavePng's own string, so the message outlives the png struct.
  if (auto* m = static_cast<std::string*>(png_get_error_ptr(png))) *m = message;
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Writes the RGB24 image surface with libpng. The page is mostly white:
// unfiltered rows at compression level 1 make the smallest file of the
// quick settings and take half the time of libpng's default filtering
// (measured: 15 against 30 ms a page at 100 dpi), which deflate dominates.
Status SavePng(cairo_surface_t* surface, const std::string& path, double dpi) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  // The rows point into the surface's own memory, stepping by stride because cairo may pad a row.
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = data + y * stride;

  // Written under a new name and renamed over the path when whole.
  OutputFile out;
  if (Status opened = out.Open(path); !opened.ok()) return opened;
  FILE* file = out.Stream();
  if (!file) return Status::Io(SystemError(Tr("cannot create"), path, errno));
  std::string png_message;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_message, &PngError, &PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    out.Abandon();
    return Status::Io(Format(Tr("cannot start PNG %s"), path.c_str()));
  }
  // Cleared so that a nonzero value after a failure comes from this write; otherwise libpng's
  // message is used.
  errno = 0;
  // PngError jumps back here. What this branch uses is set beforehand, because locals changed
  // after setjmp are indeterminate after the jump.
  if (setjmp(png_jmpbuf(png))) {
    // Saved before the cleanup calls can overwrite it.
    const int err = errno;
    png_destroy_write_struct(&png, &info);
    out.Abandon();
    return Status::Io(err ? SystemError(Tr("cannot write"), path, err)
                          : Format(Tr("cannot write %s: %s"), path.c_str(), png_message.c_str()));
  }
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PNG stores pixels per metre as whole numbers: 100 dpi gives 3937.
  const png_uint_32 per_metre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
  png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Cairo's RGB24 pixels are native 32-bit words 0x00RRGGBB.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  png_set_bgr(png);
  // In memory a pixel is B, G, R, unused: the order is swapped and the fourth byte dropped.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
  // Here the unused byte comes first, followed by R, G, B.
  png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.Commit();
}

}  // namespace

Status WritePng(const PageModel& page, const std::string& path, double dpi) {
  // Written as a negation so that NaN is refused too. Exactly 2400 passes, though a 15 inch side
  // then needs 36000 pixels, more than cairo allows, and is refused below.
  if (!(dpi > 0) || dpi > 2400) {
    return Status::Invalid(
        Format(Tr("PNG resolution out of range: %s"), std::to_string(dpi).c_str()));
  }
  const PagePlan plan = PlacePage(page);
  const double scale = dpi / 1000.0;
  const int width = static_cast<int>(std::lround(plan.sheet_width() * scale));
  const int height = static_cast<int>(std::lround(plan.sheet_height() * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (const cairo_status_t made = cairo_surface_status(surface); made != CAIRO_STATUS_SUCCESS) {
    std::string message =
        Format(Tr("cannot make a %d x %d image: %s"), width, height, cairo_status_to_string(made));
    cairo_surface_destroy(surface);
    // Past the largest image cairo makes is the caller's page and dpi;
    // anything else is the system's.
    return made == CAIRO_STATUS_INVALID_SIZE ? Status::Invalid(std::move(message))
                                             : Status::Io(std::move(message));
  }
  cairo_t* cr = cairo_create(surface);
  // A new image surface starts out black.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  DrawPlan(cr, plan);
  cairo_destroy(cr);
  // Completes pending drawing before SavePng reads the pixels directly.
  cairo_surface_flush(surface);
  Status saved = SavePng(surface, path, dpi);
  cairo_surface_destroy(surface);
  return saved;
}

}  // namespace kvd27::render
