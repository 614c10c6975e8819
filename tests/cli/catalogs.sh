#!/usr/bin/env bash
# Usage: catalogs.sh SOURCE_DIR WORK_DIR
# The catalogs hold every message of the sources: po/POTFILES names every
# file that marks one (Tr, TrN, KVD27_TR_MARK), and po/es.po translates each
# message xgettext finds there, with the same format directives.
set -euo pipefail
src="$1"
work="$2"
mkdir -p "$work"
cd "$src"
listed="$(grep -v '^#' po/POTFILES | sort)"
marking="$(git ls-files '*.cc' '*.h' 2>/dev/null | grep -v '^tests/' | grep -v '^base/messages.h$' |
  xargs grep -l -E '\b(Tr|TrN|KVD27_TR_MARK)\(' | sort)"
unlisted="$(comm -13 <(echo "$listed") <(echo "$marking"))"
if [ -n "$unlisted" ]; then
  echo "files with messages that po/POTFILES does not list:"
  echo "$unlisted"
  exit 1
fi
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrN:1,2 --keyword=KVD27_TR_MARK \
  --flag=Format:1:c-format --files-from=po/POTFILES --output="$work/kvd27.pot"
for po in po/*.po; do
  # msgcmp: every message of the sources has a translation in the catalog.
  msgcmp "$po" "$work/kvd27.pot"
  msgfmt --check --output-file=/dev/null "$po"
  untranslated="$(msgattrib --untranslated --no-obsolete "$po")"
  if [ -n "$untranslated" ]; then
    echo "$po: untranslated messages:"
    echo "$untranslated"
    exit 1
  fi
done
echo "every message has its translation"
