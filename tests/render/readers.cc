/*
 * Runs external programs and turns their output into structures the render tests can compare. The
 * process runner captures standard output and an exit status; a lookup maps a tool's short name to
 * its configured path. The SVG and word-box parsers scan with regular expressions, not an XML
 * parser, and share helpers that read numeric attributes and decode entities. The image parser
 * reads a binary PNM header and then its samples. Nothing is kept between calls, so the parsers
 * can be used in any order.
 */
#include "tests/render/readers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kvd27::render_test {

// An empty argv, or a failed pipe or fork, returns the default status of -1. If the program itself
// cannot be started, the child exits with 127, so that is the status seen here.
ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult r;
  int pipe_fds[2];
  if (argv.empty() || ::pipe(pipe_fds) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return r;
  }
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buf[65536];
  // read reports end of file only when every write end is closed, which is why the parent gives up
  // its own copy first. An interrupted read is retried.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  // Waiting comes after draining the pipe: a child blocked on a full pipe would never exit.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// An unknown name gives "", which RunTool would report as status 127.
std::string ToolPath(const char* name) {
  const std::string n = name;
  if (n == "wmf2svg") return KVD27_WMF2SVG;
  if (n == "pdfinfo") return KVD27_PDFINFO;
  if (n == "pdftotext") return KVD27_PDFTOTEXT;
  if (n == "pdftoppm") return KVD27_PDFTOPPM;
  if (n == "pngcheck") return KVD27_PNGCHECK;
  if (n == "pngtopnm") return KVD27_PNGTOPNM;
  return "";
}

std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  // The unsigned type matters: as a signed char, 0xE9 would be negative and pass for ASCII. Here
  // it becomes 0xC3 0xA9.
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// The word boundary keeps "x" from matching inside rx="3". A value with a unit, such as "5cm",
// does not match and gives the fallback.
double Attr(const std::string& element, const char* name, double fallback = 0) {
  const std::regex re(std::string("\\b") + name + "=\"([-0-9.eE+]+)\"");
  std::smatch m;
  if (std::regex_search(element, m, re)) return std::stod(m[1]);
  return fallback;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t end = s.find(';', i);
    if (end == std::string::npos) {
      out += s[i];
      continue;
    }
    const std::string name = s.substr(i + 1, end - i - 1);
    unsigned long code = 0;
    if (name == "amp")
      code = '&';
    else if (name == "lt")
      code = '<';
    else if (name == "gt")
      code = '>';
    else if (name == "quot")
      code = '"';
    else if (name == "apos")
      code = '\'';
    else if (!name.empty() && name[0] == '#')
      code = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                 ? std::stoul(name.substr(2), nullptr, 16)
                 : std::stoul(name.substr(1));
    // Zero marks an entity not recognised above, and codes over 0xFF do not fit the single byte
    // appended below.
    if (code == 0 || code > 0xFF) {
      out += s.substr(i, end - i + 1);  // left as written
    } else {
      out += static_cast<char>(code);
    }
    // Resuming after the semicolon decodes each entity once: "&amp;lt;" gives "&lt;", not "<".
    i = end;
  }
  return out;
}

}  // namespace

Svg ParseSvg(const std::string& latin1) {
  Svg svg;
  std::smatch m;
  const std::regex svg_re("<svg\\b[^>]*>");
  if (std::regex_search(latin1, m, svg_re)) {
    const std::string tag = m.str();
    svg.width = Attr(tag, "width");
    svg.height = Attr(tag, "height");
    const std::regex view_re(
        "viewBox=\"([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)\"");
    std::smatch v;
    if (std::regex_search(tag, v, view_re)) {
      svg.width = std::stod(v[3]);
      svg.height = std::stod(v[4]);
    }
  }
  const std::regex rect_re("<rect\\b[^>]*>");
  for (auto it = std::sregex_iterator(latin1.begin(), latin1.end(), rect_re);
       it != std::sregex_iterator(); ++it) {
    const std::string e = it->str();
    svg.rects.push_back({Attr(e, "x"), Attr(e, "y"), Attr(e, "width"), Attr(e, "height")});
  }
  const std::regex text_re("<text\\b([^>]*)>([^<]*)</text>");
  const std::regex matrix_re(
      "matrix\\(([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)[ ,]+([-0-9.eE+]+)[ ,]+([-0-9."
      "eE+]+)[ ,]+([-0-9.eE+]+)\\)");
  const std::regex style_re("style=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(latin1.begin(), latin1.end(), text_re);
       it != std::sregex_iterator(); ++it) {
    const std::string attrs = (*it)[1];
    SvgText t;
    // Entities are decoded first because Unescape yields Latin-1 bytes, which the conversion then
    // widens to UTF-8.
    t.text = Latin1ToUtf8(Unescape((*it)[2]));
    const double x = Attr(attrs, "x"), y = Attr(attrs, "y");
    std::smatch mm;
    if (std::regex_search(attrs, mm, matrix_re)) {
      const double a = std::stod(mm[1]), b = std::stod(mm[2]), c = std::stod(mm[3]),
                   d = std::stod(mm[4]), e = std::stod(mm[5]), f = std::stod(mm[6]);
      // With matrix(0,-1,1,0,50,200), the point (10,5) lands at (55,190) and the direction is
      // (0,-1), upward. The direction keeps the matrix's scale; it is not normalised.
      t.x = a * x + c * y + e;
      t.y = b * x + d * y + f;
      t.dir_x = a;
      t.dir_y = b;
    } else {
      t.x = x;
      t.y = y;
    }
    std::smatch sm;
    if (std::regex_search(attrs, sm, style_re)) t.style = sm[1];
    svg.texts.push_back(std::move(t));
  }
  return svg;
}

std::vector<PdfWord> ParsePdfBbox(const std::string& xhtml) {
  std::vector<PdfWord> words;
  int page = 0;
  // Matching both tags in one pass keeps document order, so each word gets the number of page tags
  // seen before it.
  const std::regex re("<page\\b[^>]*>|<word\\b([^>]*)>([^<]*)</word>");
  for (auto it = std::sregex_iterator(xhtml.begin(), xhtml.end(), re); it != std::sregex_iterator();
       ++it) {
    if (it->str().rfind("<page", 0) == 0) {
      ++page;
      continue;
    }
    const std::string attrs = (*it)[1];
    PdfWord w;
    w.page = page;
    // pdftotext writes UTF-8, escaping only the XML specials.
    w.text = Unescape((*it)[2]);
    w.x_min = Attr(attrs, "xMin");
    w.y_min = Attr(attrs, "yMin");
    w.x_max = Attr(attrs, "xMax");
    w.y_max = Attr(attrs, "yMax");
    words.push_back(std::move(w));
  }
  return words;
}

bool ParsePnm(const std::string& bytes, Raster* image) {
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  in >> magic >> image->width >> image->height >> max;
  image->channels = magic == "P5" ? 1 : (magic == "P6" ? 3 : 0);
  // A maximum of 255 means one byte per sample, as the size below assumes. A header that fails to
  // parse leaves a zero and is rejected here too.
  if (!image->channels || max != 255 || image->width <= 0 || image->height <= 0) return false;
  in.get();  // the single whitespace before the pixels
  const std::size_t n = static_cast<std::size_t>(image->width) *
                        static_cast<std::size_t>(image->height) *
                        static_cast<std::size_t>(image->channels);
  image->pixels.resize(n);
  in.read(reinterpret_cast<char*>(image->pixels.data()), static_cast<std::streamsize>(n));
  // Too few pixel bytes fail, though the image has already been changed; extra bytes are ignored.
  return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace kvd27::render_test
