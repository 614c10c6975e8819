// Linked into the test programs that show the command's messages in their
// own process: they read the build tree's catalogs, in the language the
// test's environment names (LC_ALL, LANG), as the command does.
#include "base/messages.h"

namespace {

const bool kCatalogsRead = (kvd27::UseMessageCatalogs(KVD27_TEST_LOCALE_DIR), true);

}  // namespace
