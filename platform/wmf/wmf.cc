#include "platform/wmf/wmf.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "platform/render/placement.h"
#include "platform/textfile.h"

namespace kvd27 {

namespace {

using render::PagePlan;
using render::TextRun;

// Metafile coordinates are 16-bit: at 1000 units per inch a page may be at
// most 32.767 in on a side.
constexpr int kMaxCoordinate = 32767;

// A text in Windows-1252 with an advance per byte, for a text that is not
// ASCII (an ASCII text is its own bytes). `advances` stays empty when the
// text's own advances carry over one for one (the usual case). Every text
// is encoded into the same buffers, kept from page to page.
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

  // The text's Windows-1252 bytes: the text itself when it is ASCII,
  // otherwise out->bytes.
  std::string_view Encode(const render::MeasuredText& t, Encoded* out) {
    Encoded& e = *out;
    e.advances.clear();
    // Most texts are plain ASCII: the same bytes, used where they are.
    if (Ascii(t.text) && t.text.size() == t.advances.size()) return t.text;
    // ASCII and U+00A0..U+00FF are the same bytes in Windows-1252: the
    // common texts need no converter.
    if (Latin1(t.text, &e.bytes) && e.bytes.size() == t.advances.size()) return e.bytes;
    // Usually every character has its own byte and the advances carry over.
    if (Convert(exact_, t.text.data(), t.text.size(), &e.bytes) &&
        e.bytes.size() == t.advances.size()) {
      return e.bytes;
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
    return e.bytes;
  }

 private:
  // No byte with the high bit set: the bytes ORed eight at a time, the
  // last eight overlapping what came before.
  static bool Ascii(const std::string& text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    uint64_t any = 0;
    if (n >= 8) {
      for (std::size_t i = 0; i + 8 <= n; i += 8) any |= Load64(p + i);
      any |= Load64(p + n - 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    }
    return (any & 0x8080808080808080u) == 0;
  }
  static uint64_t Load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }

  static bool Latin1(const std::string& text, std::string* out) {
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

// Little-endian words, as the file stores them.
inline unsigned char* Put16(unsigned char* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
  } else {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
  }
  return p + 2;
}
inline unsigned char* Put32(unsigned char* p, uint32_t v) {
  return Put16(Put16(p, static_cast<uint16_t>(v)), static_cast<uint16_t>(v >> 16));
}
inline unsigned char* PutColor(unsigned char* p, Long color) {
  // 0x00BBGGRR: red, green, blue, then a zero byte.
  const unsigned long c = static_cast<unsigned long>(color);
  p[0] = static_cast<unsigned char>(c & 0xFF);
  p[1] = static_cast<unsigned char>((c >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>((c >> 16) & 0xFF);
  p[3] = 0;
  return p + 4;
}

// Record functions and the values the page uses.
constexpr uint16_t kEof = 0x0000, kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSelectObject = 0x012D,
                   kSetTextAlign = 0x012E, kDeleteObject = 0x01F0, kSetTextColor = 0x0209,
                   kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kCreatePen = 0x02FA,
                   kCreateFont = 0x02FB, kCreateBrush = 0x02FC, kRectangle = 0x041B,
                   kExtTextOut = 0x0A32;
constexpr uint16_t kTransparent = 1, kAnisotropic = 8, kBaselineLeft = 0x18, kClipped = 0x0004,
                   kSolidBrush = 0, kNullPen = 5;
constexpr uint8_t kFixedPitchModern = 0x31;  // fixed pitch, modern family

// The placeable header (22 bytes) and the standard header (18 bytes).
constexpr std::size_t kPlaceableBytes = 22, kHeaderBytes = kPlaceableBytes + 18;

// What one thread keeps from page to page, so that a page allocates
// nothing once the buffers have grown to a page's size.
struct PageBuffers {
  std::vector<unsigned char> file;
  struct Font {
    const std::string* key;  // the plan's own font's key
    uint16_t handle;
  };
  std::vector<Font> fonts;
  Encoded encoded;  // the text being written
};

PageBuffers& Buffers() {
  thread_local PageBuffers buffers;
  return buffers;
}

// Builds the records of one metafile into memory and writes it with one
// call whose every step is checked. The bytes are the ones libUEMF wrote
// for the same page before, so that a page's file does not change.
class Builder {
 public:
  explicit Builder(const PagePlan& plan)
      : plan_(plan), buffers_(Buffers()), file_(buffers_.file), fonts_(buffers_.fonts) {
    fonts_.clear();
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Status Write(const std::string& path, bool private_folder) {
    // Told only when it failed: every page of a run is written here.
    const auto failed = [&path] {
      return Format(Tr("cannot write %s: cannot build its records"), path.c_str());
    };
    try {
      size_ = kHeaderBytes;
      Reserve(0);
      Header();
      for (const TextRun& run : plan_.runs) Text(run);
      for (uint16_t h = 0; h < objects_; ++h) Put16(Record(kDeleteObject, 4), h);
      Record(kEof, 3);
    } catch (const std::bad_alloc&) {
      return Status::Unavailable(failed());
    }
    // A text or an object count past what the records can count.
    if (!ok_) return Status::Invalid(failed());
    Finish();
    // Mode 0600 (a page holds client data); a link at the name is replaced,
    // never written through, and a failed write leaves nothing of its own.
    return WriteWholeFile(
        path, std::string_view(reinterpret_cast<const char*>(file_.data()), size_), private_folder);
  }

 private:
  // Room for `bytes` more after what is written; the buffer only grows.
  void Reserve(std::size_t bytes) {
    if (size_ + bytes > file_.size()) file_.resize(std::max(size_ + bytes, 2 * file_.size()));
  }

  // Appends a record of `words` 16-bit words (its size and function
  // included) and returns where its parameters go.
  unsigned char* Record(uint16_t function, uint32_t words) {
    Reserve(2 * std::size_t{words});
    unsigned char* p = file_.data() + size_;
    size_ += 2 * std::size_t{words};
    if (words > largest_) largest_ = words;
    return Put16(Put32(p, words), function);
  }

  void Words(uint16_t function, std::initializer_list<uint16_t> words) {
    unsigned char* p = Record(function, static_cast<uint32_t>(3 + words.size()));
    for (uint16_t w : words) p = Put16(p, w);
  }

  // A new object's handle. libUEMF hands out the lowest free slot; nothing
  // is deleted before the end, so handles follow the order of creation.
  uint16_t NewObject() {
    if (objects_ == UINT16_MAX) {
      ok_ = false;
      return 0;
    }
    return objects_++;
  }

  void Header() {
    const int w = plan_.sheet_width(), h = plan_.sheet_height();
    Words(kSetWindowExt, {static_cast<uint16_t>(h), static_cast<uint16_t>(w)});
    Words(kSetWindowOrg, {0, 0});
    // Players of placeable metafiles map the frame anisotropically anyway.
    // A turned page leaves the record out: with it libwmf spreads turned
    // text along the sheet by the frame's aspect (15/7), without it every
    // reader tried (libwmf, LibreOffice) places both kinds of page alike.
    if (!plan_.landscape) Words(kSetMapMode, {kAnisotropic});
    Words(kSetBkMode, {kTransparent, 0});
    // Every text is drawn from the left end of its baseline, right-aligned
    // ones too: placement has already put them at their box's right edge
    // by their measured width. With a right-aligned reference point a
    // reader measures the text with its own font, advances or not (libwmf
    // does: amounts drawn without the face moved by half their width).
    Words(kSetTextAlign, {kBaselineLeft, 0});
    // A white sheet first: readers that fit the drawing's extent to their
    // output then map the whole page, not just the part holding text.
    const uint16_t brush = NewObject();
    unsigned char* p = Put16(Record(kCreateBrush, 7), kSolidBrush);
    Put16(PutColor(p, 0xFFFFFF), 0);  // no hatch
    Words(kSelectObject, {brush});
    const uint16_t pen = NewObject();
    p = Put32(Put16(Record(kCreatePen, 8), kNullPen), 0);  // width 0
    PutColor(p, 0xFFFFFF);
    Words(kSelectObject, {pen});
    // RECTANGLE stores bottom, right, top, left.
    Words(kRectangle, {static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0, 0});
  }

  // The two headers, now that the file's size, its largest record and its
  // number of objects are known.
  void Finish() {
    const int w = plan_.sheet_width(), h = plan_.sheet_height();
    unsigned char* p = Put32(file_.data(), 0x9AC6CDD7);  // placeable key
    p = Put16(p, 0);                                     // no handle
    p = Put16(Put16(p, 0), 0);                           // frame left, top
    p = Put16(Put16(p, static_cast<uint16_t>(w)), static_cast<uint16_t>(h));
    p = Put32(Put16(p, 1000), 0);  // units per inch, reserved
    uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2) checksum ^= file_[i] | file_[i + 1] << 8;
    p = Put16(p, checksum);
    // libUEMF counts the two headers as one record of 20 words in the
    // largest record, and the placeable header in the file's size.
    p = Put16(Put16(Put16(p, 1), 9), 0x0300);  // in memory, 9 words, version 3
    p = Put16(Put32(p, static_cast<uint32_t>(size_ / 2)), objects_);
    Put16(Put32(p, std::max<uint32_t>(largest_, kHeaderBytes / 2)), 0);
  }

  // Page coordinates to metafile coordinates: a landscape page is turned a
  // quarter turn counter-clockwise onto its sheet.
  double MapX(double x, double y) const { return plan_.landscape ? y : x; }
  double MapY(double x, double y) const { return plan_.landscape ? plan_.width - x : y; }

  void SelectFont(const render::ResolvedFont& f) {
    const std::string& key = f.Key();
    if (current_font_ && (current_font_ == &key || *current_font_ == key)) return;
    current_font_ = &key;
    for (const PageBuffers::Font& known : fonts_) {
      if (known.key == &key || *known.key == key) {
        Words(kSelectObject, {known.handle});
        return;
      }
    }
    // A negative height is the em height: 10 pt is 139 thousandths of an inch.
    const int16_t height = static_cast<int16_t>(-std::lround(f.size * 1000.0 / 72.0));
    const uint16_t turn = plan_.landscape ? 900 : 0;
    // The face name ends at its first NUL, and the NUL is stored, the
    // record padded to whole words.
    const std::size_t face = std::strlen(f.family.c_str());
    const std::size_t face_words = (face + 2) / 2;
    const uint16_t handle = NewObject();
    unsigned char* p = Record(kCreateFont, static_cast<uint32_t>(3 + 9 + face_words));
    p = Put16(Put16(p, static_cast<uint16_t>(height)), 0);  // width: the face's own
    p = Put16(Put16(p, turn), turn);                        // escapement, orientation
    p = Put16(p, static_cast<uint16_t>(static_cast<int16_t>(f.weight)));
    // Italic, underline, strike-out, ANSI character set, default output
    // precision, clip precision and quality, then pitch and family.
    std::memset(p, 0, 7);
    p[7] = f.fixed_pitch ? kFixedPitchModern : 0;
    p += 8;
    std::memcpy(p, f.family.data(), face);
    std::memset(p + face, 0, 2 * face_words - face);
    fonts_.push_back({&key, handle});
    Words(kSelectObject, {handle});
  }

  void Text(const TextRun& run) {
    SelectFont(*run.font);
    if (!have_color_ || run.color != color_) {
      PutColor(Record(kSetTextColor, 5), run.color);
      color_ = run.color;
      have_color_ = true;
    }
    Encoded& e = buffers_.encoded;
    const std::string_view bytes = Encoder().Encode(*run.text, &e);
    if (bytes.empty()) return;
    // The record counts its bytes in a signed 16-bit word.
    if (bytes.size() > static_cast<std::size_t>(INT16_MAX)) {
      ok_ = false;
      return;
    }
    const std::vector<double>& advances = e.advances.empty() ? run.text->advances : e.advances;
    const std::size_t n = bytes.size();
    const std::size_t string_words = (n + 1) / 2;
    uint32_t words = static_cast<uint32_t>(7 + string_words + n);
    if (run.clipped) words += 4;
    unsigned char* p = Record(kExtTextOut, words);
    // Stored y first.
    p = Put16(p, static_cast<uint16_t>(Coord(MapY(run.x, run.baseline))));
    p = Put16(p, static_cast<uint16_t>(Coord(MapX(run.x, run.baseline))));
    p = Put16(Put16(p, static_cast<uint16_t>(n)), run.clipped ? kClipped : 0);
    if (run.clipped) {
      double left = run.box_x, right = run.box_x + run.box_width;
      double top = run.box_y, bottom = run.box_y + run.box_height;
      if (plan_.landscape) {
        const double w = plan_.width;
        left = run.box_y;
        right = run.box_y + run.box_height;
        top = w - (run.box_x + run.box_width);
        bottom = w - run.box_x;
      }
      p = Put16(Put16(p, static_cast<uint16_t>(Coord(left))), static_cast<uint16_t>(Coord(top)));
      p = Put16(Put16(p, static_cast<uint16_t>(Coord(right))),
                static_cast<uint16_t>(Coord(bottom)));
    }
    // As libUEMF copied the string: up to its first NUL, zeros after it
    // and in the padding byte.
    const void* nul = std::memchr(bytes.data(), '\0', n);
    if (nul) {
      const std::size_t copied =
          static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
      std::memcpy(p, bytes.data(), copied);
      std::memset(p + copied, 0, 2 * string_words - copied);
    } else {
      std::memcpy(p, bytes.data(), n);
      if (n % 2) p[n] = 0;
    }
    p += 2 * string_words;
    // Advances as differences of rounded positions, so rounding never
    // accumulates along the text. (The advances are read through a local
    // pointer: the stores could alias the vector's own.)
    const double* advance = advances.data();
    double pos = run.x;
    long rounded = Round(pos);
    for (std::size_t i = 0; i < n; ++i) {
      pos += advance[i];
      const long next = Round(pos);
      Put16(p + 2 * i, static_cast<uint16_t>(next - rounded));
      rounded = next;
    }
  }

  const PagePlan& plan_;
  PageBuffers& buffers_;
  std::vector<unsigned char>& file_;
  std::vector<PageBuffers::Font>& fonts_;
  std::size_t size_ = 0;  // bytes of file_ written
  uint32_t largest_ = 0;  // words of the largest record
  uint16_t objects_ = 0;  // objects created, each with its handle
  bool ok_ = true;
  const std::string* current_font_ = nullptr;  // key of the font selected
  Long color_ = 0;
  bool have_color_ = false;
};

}  // namespace

Status WriteWmfPage(const PageModel& page, const std::string& path, bool private_folder) {
  if (page.width <= 0 || page.height <= 0 || page.width > kMaxCoordinate ||
      page.height > kMaxCoordinate) {
    return Status::Invalid(
        Format(Tr("cannot write %s: a page of %d x %d thousandths of an inch does not fit a "
                  "metafile"),
               path.c_str(), page.width, page.height));
  }
  const PagePlan plan = render::PlacePage(page);
  Builder builder(plan);
  return builder.Write(path, private_folder);
}

WmfCapturer::WmfCapturer(std::string folder, bool private_folder)
    : folder_(std::move(folder)), private_folder_(private_folder) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string WmfCapturer::PageFile(int page_number) const {
  char name[32];
  std::snprintf(name, sizeof name, "page%03d.wmf", page_number);
  return folder_ + name;
}

std::string WmfCapturer::Capture(const PageModel& page, int page_number) {
  std::string path = PageFile(page_number);
  last_ = WriteWmfPage(page, path, private_folder_);
  return last_.ok() ? path : "";
}

}  // namespace kvd27
