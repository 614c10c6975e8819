#include "platform/wmf/wmf.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uwmf.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/render/placement.h"

namespace kvd27 {

namespace {

using render::PagePlan;
using render::TextRun;

// Metafile coordinates are 16-bit: at 1000 units per inch a page may be at
// most 32.767 in on a side.
constexpr int kMaxCoordinate = 32767;

// A text as stored in the metafile: Windows-1252 bytes, each with the
// advance of the character it came from.
// A text in Windows-1252 with an advance per byte. `advances` stays empty
// when the text's own advances carry over one for one (the usual case): a
// page's texts are encoded into the same buffers, without copies.
struct Encoded {
  std::string bytes;
  std::vector<double> advances;
};

class Cp1252 {
 public:
  Cp1252()
      : exact_(iconv_open("CP1252", "UTF-8")), translit_(iconv_open("CP1252//TRANSLIT", "UTF-8")) {}
  ~Cp1252() {
    if (exact_ != Invalid()) iconv_close(exact_);
    if (translit_ != Invalid()) iconv_close(translit_);
  }
  Cp1252(const Cp1252&) = delete;
  Cp1252& operator=(const Cp1252&) = delete;

  void Encode(const render::MeasuredText& t, Encoded* out) {
    Encoded& e = *out;
    e.advances.clear();
    // ASCII and U+00A0..U+00FF are the same bytes in Windows-1252: the
    // common texts need no converter.
    if (Latin1(t.text, &e.bytes) && e.bytes.size() == t.advances.size()) return;
    // Usually every character has its own byte and the advances carry over.
    if (Convert(exact_, t.text.data(), t.text.size(), &e.bytes) &&
        e.bytes.size() == t.advances.size()) {
      return;
    }
    // Otherwise character by character: one transliterated into several
    // bytes ("…" into "...") shares its advance among them.
    e.bytes.clear();
    std::size_t i = 0, c = 0;
    while (i < t.text.size() && c < t.advances.size()) {
      std::size_t end = i + 1;
      while (end < t.text.size() && (static_cast<unsigned char>(t.text[end]) & 0xC0) == 0x80) ++end;
      std::string out;
      if (!Convert(translit_, t.text.data() + i, end - i, &out) || out.empty()) out = "?";
      for (char b : out) {
        e.bytes += b;
        e.advances.push_back(t.advances[c] / static_cast<double>(out.size()));
      }
      i = end;
      ++c;
    }
  }

 private:
  static bool Latin1(const std::string& text, std::string* out) {
    // Most texts are plain ASCII: the same bytes.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      out->assign(text);
      return true;
    }
    out->clear();
    out->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        out->push_back(static_cast<char>(c));
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
        const unsigned char d = static_cast<unsigned char>(text[i + 1]);
        const unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
        if ((d & 0xC0) != 0x80 || cp < 0xA0) return false;
        out->push_back(static_cast<char>(cp));
        ++i;
      } else {
        return false;
      }
    }
    return true;
  }

  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

  static bool Convert(iconv_t cd, const char* in, std::size_t size, std::string* out) {
    out->clear();
    if (cd == Invalid()) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buf(size * 4 + 8);
    char* src = const_cast<char*>(in);
    char* dst = buf.data();
    std::size_t src_left = size, dst_left = buf.size();
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) return false;
    out->assign(buf.data(), buf.size() - dst_left);
    return true;
  }

  iconv_t exact_;
  iconv_t translit_;
};

Cp1252& Encoder() {
  thread_local Cp1252 encoder;
  return encoder;
}

// Rounds half away from zero like std::lround, without the library call:
// it runs for every character of every page.
inline long Round(double v) {
  return v >= 0 ? static_cast<long>(v + 0.5) : -static_cast<long>(0.5 - v);
}

int16_t Coord(double v) {
  const long r = Round(v);
  return static_cast<int16_t>(r < -kMaxCoordinate ? -kMaxCoordinate
                                                  : (r > kMaxCoordinate ? kMaxCoordinate : r));
}

// Builds the records of one metafile and writes it.
class Builder {
 public:
  explicit Builder(const PagePlan& plan) : plan_(plan) {}
  ~Builder() {
    if (wt_) {
      if (wt_->fp) std::fclose(wt_->fp);
      wt_->fp = nullptr;
      wmf_free(&wt_);
    }
    if (wht_) wmf_htable_free(&wht_);
    std::free(data_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // libUEMF writes through stdio and does not check the close, so a full
  // disk would go unnoticed: it writes into memory here, and the file is
  // written with one call whose every step is checked.
  bool Write(const std::string& path, std::string* error) {
    if (wmf_start("/dev/null", 1 << 16, 1 << 16, &wt_) != 0) {
      wt_ = nullptr;
      return Fail(path, "cannot start the metafile", error);
    }
    std::fclose(wt_->fp);
    wt_->fp = open_memstream(&data_, &size_);
    if (!wt_->fp) return Fail(path, std::strerror(errno), error);
    if (wmf_htable_create(64, 64, &wht_) != 0) {
      wht_ = nullptr;
      return Fail(path, "cannot start the object table", error);
    }
    Header();
    for (const TextRun& run : plan_.runs) Text(run);
    for (uint32_t& h : objects_) Add(wdeleteobject_set(&h, wht_));
    Add(U_WMREOF_set());
    if (!ok_ || wmf_finish(wt_) != 0) return Fail(path, "cannot build its records", error);
    // wmf_finish has closed the memory stream: data_ holds the file.
    return WriteFile(path, data_, size_, error);
  }

 private:
  static bool WriteFile(const std::string& path, const char* data, std::size_t size,
                        std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    // Only a regular file is removed after a failed write, never a device.
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t done = 0;
    int err = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      if (regular) ::unlink(path.c_str());
      *error = "cannot write " + path + ": " + std::strerror(err);
      return false;
    }
    return true;
  }

  bool Fail(const std::string& path, const std::string& why, std::string* error) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }

  void Add(char* record) {
    if (!record) {
      ok_ = false;
      return;
    }
    if (wmf_append(reinterpret_cast<U_METARECORD*>(record), wt_, 1) != 0) ok_ = false;
  }

  void Header() {
    const int w = plan_.sheet_width(), h = plan_.sheet_height();
    U_PAIRF* size = U_PAIRF_set(w / 1000.0f, h / 1000.0f);
    char* header = U_WMRHEADER_set(size, 1000);
    std::free(size);
    if (!header || wmf_header_append(reinterpret_cast<U_METARECORD*>(header), wt_, 1) != 0) {
      ok_ = false;
    }
    Add(U_WMRSETWINDOWEXT_set(point16_set(static_cast<int16_t>(w), static_cast<int16_t>(h))));
    Add(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
    // Players of placeable metafiles map the frame anisotropically anyway.
    // A turned page leaves the record out: with it libwmf spreads turned
    // text along the sheet by the frame's aspect (15/7), without it every
    // reader tried (libwmf, LibreOffice) places both kinds of page alike.
    if (!plan_.landscape) Add(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
    Add(U_WMRSETBKMODE_set(U_TRANSPARENT));
    // Every text is drawn from the left end of its baseline, right-aligned
    // ones too: placement has already put them at their box's right edge
    // by their measured width. With a right-aligned reference point a
    // reader measures the text with its own font, advances or not (libwmf
    // does: amounts drawn without the face moved by half their width).
    Add(U_WMRSETTEXTALIGN_set(U_TA_BASELINE | U_TA_LEFT));
    // A white sheet first: readers that fit the drawing's extent to their
    // output then map the whole page, not just the part holding text.
    uint32_t brush = 0, pen = 0;
    Add(wcreatebrushindirect_set(&brush, wht_,
                                 U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(255, 255, 255), 0)));
    objects_.push_back(brush);
    Add(wselectobject_set(brush, wht_));
    Add(wcreatepenindirect_set(&pen, wht_, U_PEN_set(U_PS_NULL, 0, U_RGB(255, 255, 255))));
    objects_.push_back(pen);
    Add(wselectobject_set(pen, wht_));
    U_RECT16 sheet{0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)};
    Add(U_WMRRECTANGLE_set(sheet));
  }

  // Page coordinates to metafile coordinates: a landscape page is turned a
  // quarter turn counter-clockwise onto its sheet.
  double MapX(double x, double y) const { return plan_.landscape ? y : x; }
  double MapY(double x, double y) const { return plan_.landscape ? plan_.width - x : y; }

  void SelectFont(const render::ResolvedFont& f) {
    const std::string& key = f.Key();
    if (key == current_font_) return;
    current_font_ = key;
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      // A negative height is the em height: 10 pt is 139 thousandths of an inch.
      const int16_t height = static_cast<int16_t>(-std::lround(f.size * 1000.0 / 72.0));
      const int16_t turn = plan_.landscape ? 900 : 0;
      std::vector<char> face(f.family.begin(), f.family.end());
      face.push_back('\0');
      U_FONT* font = U_FONT_set(
          height, 0, turn, turn, static_cast<int16_t>(f.weight), 0, 0, 0, U_ANSI_CHARSET,
          U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY,
          static_cast<uint8_t>(f.fixed_pitch ? (U_FIXED_PITCH | U_FF_MODERN) : U_DEFAULT_PITCH),
          face.data());
      uint32_t handle = 0;
      Add(wcreatefontindirect_set(&handle, wht_, font));
      std::free(font);
      objects_.push_back(handle);
      it = fonts_.emplace(key, handle).first;
    }
    Add(wselectobject_set(it->second, wht_));
  }

  void Text(const TextRun& run) {
    SelectFont(*run.font);
    if (!have_color_ || run.color != color_) {
      const unsigned long c = static_cast<unsigned long>(run.color);
      Add(U_WMRSETTEXTCOLOR_set(U_RGB(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF)));
      color_ = run.color;
      have_color_ = true;
    }
    Encoded& e = encoded_;
    Encoder().Encode(*run.text, &e);
    if (e.bytes.empty()) return;
    const std::vector<double>& advances = e.advances.empty() ? run.text->advances : e.advances;
    // Advances as differences of rounded positions, so rounding never
    // accumulates along the text.
    std::vector<int16_t>& dx = dx_;
    dx.resize(e.bytes.size());
    double pos = run.x;
    for (std::size_t i = 0; i < dx.size(); ++i) {
      const double next = pos + advances[i];
      dx[i] = static_cast<int16_t>(Round(next) - Round(pos));
      pos = next;
    }
    const U_POINT16 at =
        point16_set(Coord(MapX(run.x, run.baseline)), Coord(MapY(run.x, run.baseline)));
    U_RECT16 clip = U_RCL16_DEF;
    uint16_t options = 0;
    if (run.clipped) {
      options = U_ETO_CLIPPED;
      double left = run.box_x, right = run.box_x + run.box_width;
      double top = run.box_y, bottom = run.box_y + run.box_height;
      if (plan_.landscape) {
        const double w = plan_.width;
        left = run.box_y;
        right = run.box_y + run.box_height;
        top = w - (run.box_x + run.box_width);
        bottom = w - run.box_x;
      }
      // The record stores left, top, right, bottom (as readers expect), but
      // libUEMF writes the rectangle it is given in reverse order, as for a
      // RECTANGLE record: hand it over reversed.
      clip = {Coord(bottom), Coord(right), Coord(top), Coord(left)};
    }
    Add(U_WMREXTTEXTOUT_set(at, static_cast<int16_t>(e.bytes.size()), options, e.bytes.data(),
                            dx.data(), clip));
  }

  const PagePlan& plan_;
  WMFTRACK* wt_ = nullptr;
  WMFHANDLES* wht_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = true;
  std::vector<uint32_t> objects_;
  std::map<std::string, uint32_t> fonts_;
  std::string current_font_;
  Encoded encoded_;  // the text being written, its buffers kept
  std::vector<int16_t> dx_;
  Long color_ = 0;
  bool have_color_ = false;
};

thread_local std::string capture_error;

}  // namespace

bool WriteWmfPage(const PageModel& page, const std::string& path, std::string* error) {
  std::string local;
  std::string* err = error ? error : &local;
  if (page.width <= 0 || page.height <= 0 || page.width > kMaxCoordinate ||
      page.height > kMaxCoordinate) {
    *err = "cannot write " + path + ": a page of " + std::to_string(page.width) + " x " +
           std::to_string(page.height) + " thousandths of an inch does not fit a metafile";
    return false;
  }
  const PagePlan plan = render::PlacePage(page);
  Builder builder(plan);
  return builder.Write(path, err);
}

PageCapture WmfPageCapture(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return [folder = std::move(folder)](const PageModel& page, int page_number) -> std::string {
    char name[32];
    std::snprintf(name, sizeof name, "page%03d.wmf", page_number);
    const std::string path = folder + name;
    if (!WriteWmfPage(page, path, &capture_error)) return "";
    capture_error.clear();
    return path;
  };
}

const std::string& WmfCaptureError() { return capture_error; }

}  // namespace kvd27
