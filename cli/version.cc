/*
 * Puts together the version report, one line for each component, mostly by asking the loaded
 * libraries themselves. CUPS is the exception, read from its header's constants. The helpers turn
 * the two versions that do not come as text into dotted form.
 */
#include "cli/version.h"

#include <cairo.h>
#include <cups/cups.h>
#include <libpq-fe.h>
#include <pango/pango.h>
#include <sqlite3.h>
#include <unicode/uversion.h>

#include "base/messages.h"

namespace kvd27::cli {

namespace {

// PQlibVersion's number: 150004 is 15.4 (from 10 on), 90624 is 9.6.24.
std::string LibpqVersion() {
  const int v = PQlibVersion();
  if (v >= 100000) return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
  // For 90624 the middle part is 906 % 100, which is 6: the division drops the last two digits and
  // the remainder drops the major version.
  return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
         std::to_string(v % 100);
}

std::string IcuVersion() {
  UVersionInfo info;
  u_getVersion(info);
  char text[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(info, text);
  return text;
}

}  // namespace

std::string VersionText() {
  std::string text = "kvd27 " KVD27_VERSION_TEXT "\n";
  text += std::string("SQLite ") + sqlite3_libversion() + "\n";
  text += "libpq " + LibpqVersion() + "\n";
  text += "ICU " + IcuVersion() + "\n";
  text += std::string("cairo ") + cairo_version_string() + "\n";
  text += std::string("Pango ") + pango_version_string() + "\n";
  // libcups has no call that tells its version.
  text += "CUPS " + std::to_string(CUPS_VERSION_MAJOR) + "." + std::to_string(CUPS_VERSION_MINOR) +
          "." + std::to_string(CUPS_VERSION_PATCH) + Tr(" (built with)\n");
  return text;
}

}  // namespace kvd27::cli
