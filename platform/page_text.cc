/*
 * Turns a page into two line-based texts and back. EncodePage takes the layout text from a
 * per-thread copy when the page has the same layout as the one before, and otherwise builds it
 * with EncodeLayout; it then writes one text line per control, replacing repeats by references.
 * DecodePage rebuilds the fonts and controls from the layout, then fills in the texts by position.
 * Both sides depend on the same order: fonts before the controls that use them, and texts in
 * control order.
 */
#include "platform/page_text.h"

#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

#include "base/messages.h"

namespace kvd27 {

namespace {

// Has to compare every font field that EncodeLayout writes. A field left out would let two
// different fonts share one "font" line.
bool SameFont(const FontSpec& a, const FontSpec& b) {
  return a.face == b.face && a.size == b.size && a.bold == b.bold && a.color == b.color &&
         a.style == b.style;
}

// A text on one line: backslashes, line ends and carriage returns escaped.
// A text equal to an earlier control's is written "\=N" (N that control's
// index): the copy on the right half repeats the invoice's.
void AppendEscaped(std::string_view text, std::string* out) {
  // Most texts hold nothing to escape.
  bool plain = true;
  for (char c : text) plain &= c != '\\' && c != '\n' && c != '\r';
  if (plain) {
    out->append(text);
    return;
  }
  for (char c : text) {
    switch (c) {
      // Doubling the backslash also keeps real texts apart from references: a text "\=3" is
      // written "\\=3", which DecodePage does not take for one.
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
    }
  }
}

bool Unescape(std::string_view line, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      *out += line[i];
      continue;
    }
    // A backslash with nothing after it is an error, as is one before an unknown letter. `*out`
    // then holds the part read so far.
    if (++i == line.size()) return false;
    switch (line[i]) {
      case '\\':
        *out += '\\';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Splits off the next blank-separated field of `rest`.
std::string_view Field(std::string_view* rest) {
  // Without a blank the whole of `rest` is the field and `rest` becomes empty. Two blanks in a row
  // give an empty field, which Number rejects.
  const std::size_t space = rest->find(' ');
  std::string_view field = rest->substr(0, space);
  rest->remove_prefix(space == std::string_view::npos ? rest->size() : space + 1);
  return field;
}

// The whole field must be a number that fits T: "12x", an empty field and an overflow all fail.
// The field is taken off `rest` even then.
template <class T>
bool Number(std::string_view* rest, T* out) {
  const std::string_view f = Field(rest);
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), *out);
  return ec == std::errc() && end == f.data() + f.size() && !f.empty();
}

// A line end closes a line rather than opening another: "a\n\n" gives "a" and "", not three lines.
// The views point into `text`, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

void AppendNumber(std::string* out, long long v) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out->append(buf, end);
}

// Leaves the text out on purpose, as it may differ between pages that share a layout.
bool SameControl(const PlacedControl& a, const PlacedControl& b) {
  const ControlSpec &x = a.def, &y = b.def;
  return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height &&
         x.align == y.align && x.font_code == y.font_code && x.picture == y.picture &&
         SameFont(a.font, b.font);
}

// The layout of the page encoded last on this thread and its text: the
// pages of a run share their layout, so it is written once.
struct LastLayout {
  PageModel page;  // its controls' texts are not kept
  std::string text;
  bool known = false;

  bool Matches(const PageModel& p) const {
    // The equal number of controls checked here is what lets the loop below index both pages.
    if (!known || p.width != page.width || p.height != page.height ||
        p.landscape != page.landscape || p.controls.size() != page.controls.size()) {
      return false;
    }
    for (std::size_t i = 0; i < p.controls.size(); ++i) {
      if (!SameControl(p.controls[i], page.controls[i])) return false;
    }
    return true;
  }
};

std::string EncodeLayout(const PageModel& page);

}  // namespace

PageText EncodePage(const PageModel& page) {
  thread_local LastLayout kept_last;
  LastLayout& last = kept_last;
  PageText out;
  if (!last.Matches(page)) {
    // Unset until the copy is complete, so that an exception on the way leaves no half-updated
    // layout to be matched later.
    last.known = false;
    last.text = EncodeLayout(page);
    last.page.width = page.width;
    last.page.height = page.height;
    last.page.landscape = page.landscape;
    last.page.controls.clear();
    for (const PlacedControl& c : page.controls) {
      last.page.controls.push_back(PlacedControl{c.def, std::string(), c.font});
    }
    last.known = true;
  }
  out.layout = last.text;
  // A text met before is written as a reference to the first control that
  // has it, found through a table of the controls by their text's hash
  // (open addressing, kept from page to page: no allocation per text).
  thread_local std::vector<std::size_t> kept_slots;
  std::vector<std::size_t>& slots = kept_slots;  // control index + 1; 0 free
  // A power of two, so that `mask` can wrap the index, and at least twice the number of controls,
  // so that a free slot is always there to end the search. 20 controls give 64 slots.
  std::size_t size = 16;
  while (size < 2 * page.controls.size()) size *= 2;
  slots.assign(size, 0);
  const std::size_t mask = size - 1;
  out.texts.reserve(page.controls.size() * 16);
  for (std::size_t i = 0; i < page.controls.size(); ++i) {
    const std::string& text = page.controls[i].text;
    if (!text.empty()) {
      // The search steps to the next slot until it meets a free one or the same text. Comparing
      // the texts themselves keeps two with equal hashes apart.
      std::size_t at = std::hash<std::string_view>()(text) & mask;
      while (slots[at] != 0 && page.controls[slots[at] - 1].text != text) at = (at + 1) & mask;
      // Texts "A", "B", "A" are written as "A", "B" and "\=0". A reference names the first control
      // with the text, never another reference, and so points backwards as DecodePage requires.
      if (slots[at] != 0) {
        out.texts += "\\=";
        AppendNumber(&out.texts, static_cast<long long>(slots[at] - 1));
        out.texts += '\n';
        continue;
      }
      slots[at] = i + 1;
    }
    AppendEscaped(text, &out.texts);
    out.texts += '\n';
  }
  return out;
}

namespace {

std::string EncodeLayout(const PageModel& page) {
  std::string layout;
  std::vector<const FontSpec*> fonts;
  // Collected apart because the font table is complete only after the last control, yet its lines
  // must come before these.
  std::string controls;
  controls.reserve(page.controls.size() * 48);
  for (const PlacedControl& c : page.controls) {
    std::size_t f = 0;
    while (f < fonts.size() && !SameFont(*fonts[f], c.font)) ++f;
    // The pointers refer to fonts inside `page`, which does not change while they are in use.
    if (f == fonts.size()) fonts.push_back(&c.font);
    const ControlSpec& d = c.def;
    controls += "control ";
    AppendNumber(&controls, d.x);
    controls += ' ';
    AppendNumber(&controls, d.y);
    controls += ' ';
    AppendNumber(&controls, d.width);
    controls += ' ';
    AppendNumber(&controls, d.height);
    controls += d.align == Align::kRight ? " R " : " L ";
    controls += d.font_code;
    controls += ' ';
    AppendNumber(&controls, static_cast<long long>(f));
    controls += ' ';
    // Last on the line, so that it may contain blanks; the face ends the font line for the same
    // reason.
    controls += d.picture;
    controls += '\n';
  }
  layout = "page ";
  AppendNumber(&layout, page.width);
  layout += ' ';
  AppendNumber(&layout, page.height);
  layout += page.landscape ? " 1\n" : " 0\n";
  for (const FontSpec* f : fonts) {
    layout += "font ";
    AppendNumber(&layout, f->size);
    layout += f->bold ? " 1 " : " 0 ";
    AppendNumber(&layout, f->color);
    layout += ' ';
    AppendNumber(&layout, f->style);
    layout += ' ';
    layout += f->face;
    layout += '\n';
  }
  layout += controls;
  return layout;
}

}  // namespace

// `*page` is reset first and filled as lines are read, so after a failure it may hold part of a
// page.
Status DecodePage(std::string_view layout, std::string_view texts, PageModel* page) {
  const auto bad = [](const std::string& what) {
    // TRANSLATORS: a kept page that cannot be read back; %s says what is wrong in it.
    return Status::Invalid(Format(Tr("page: %s"), what.c_str()));
  };
  *page = PageModel{};
  std::vector<FontSpec> fonts;
  for (std::string_view line : Lines(layout)) {
    std::string_view rest = line;
    const std::string_view kind = Field(&rest);
    if (kind == "page") {
      int landscape = 0;
      if (!Number(&rest, &page->width) || !Number(&rest, &page->height) ||
          !Number(&rest, &landscape) || !rest.empty()) {
        return bad(Format(Tr("bad size line '%s'"), std::string(line).c_str()));
      }
      page->landscape = landscape != 0;
    } else if (kind == "font") {
      FontSpec f;
      int bold = 0;
      if (!Number(&rest, &f.size) || !Number(&rest, &bold) || !Number(&rest, &f.color) ||
          !Number(&rest, &f.style)) {
        return bad(Format(Tr("bad font line '%s'"), std::string(line).c_str()));
      }
      f.bold = bold != 0;
      f.face = std::string(rest);
      fonts.push_back(std::move(f));
    } else if (kind == "control") {
      PlacedControl c;
      ControlSpec& d = c.def;
      std::size_t font = 0;
      if (!Number(&rest, &d.x) || !Number(&rest, &d.y) || !Number(&rest, &d.width) ||
          !Number(&rest, &d.height)) {
        return bad(Format(Tr("bad control line '%s'"), std::string(line).c_str()));
      }
      const std::string_view align = Field(&rest), code = Field(&rest);
      // The index must name a font line already read, so a control placed ahead of its font is
      // refused.
      if ((align != "L" && align != "R") || code.size() != 1 || !Number(&rest, &font) ||
          font >= fonts.size()) {
        return bad(Format(Tr("bad control line '%s'"), std::string(line).c_str()));
      }
      d.align = align == "R" ? Align::kRight : Align::kLeft;
      d.font_code = code[0];
      d.picture = std::string(rest);
      c.font = fonts[font];
      page->controls.push_back(std::move(c));
    } else {
      return bad(Format(Tr("unknown line '%s'"), std::string(line).c_str()));
    }
  }
  const std::vector<std::string_view> lines = Lines(texts);
  // Every text, the empty ones too, ends with its line end.
  if (lines.size() != page->controls.size()) return bad(Tr("the texts do not fit the layout"));
  for (std::size_t i = 0; i < page->controls.size(); ++i) {
    std::string_view line = lines[i];
    std::string& text = page->controls[i].text;
    if (line.substr(0, 2) == "\\=") {
      std::size_t same = 0;
      line.remove_prefix(2);
      // Only an earlier control may be named, because its text is already decoded at this point;
      // the control itself or a later one would still be empty.
      if (!Number(&line, &same) || same >= i) return bad(Tr("bad text reference"));
      text = page->controls[same].text;
    } else if (!Unescape(line, &text)) {
      return bad(Format(Tr("bad text line %zu"), i + 1));
    }
  }
  return Status::Ok();
}

}  // namespace kvd27
