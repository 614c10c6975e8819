#!/usr/bin/env bash
# The code the module holds is linked once: no function that an archive of
# the module's lower layers defines (a strong, global symbol: inline
# functions and templates are weak and belong to every binary that uses
# them) is defined in the command too, which takes them from libkvd27.so.
# Usage: linked_once.sh KVD27 LIBKVD27_SO ARCHIVE...
set -euo pipefail
exe="$1"
so="$2"
shift 2
strong() { nm -C --defined-only "$@" | sed -n 's/^[0-9a-f]* T //p' | sort -u; }
in_archives="$(strong "$@")"
in_exe="$(nm -C --defined-only "$exe" | sed -n 's/^[0-9a-f]* [Tt] //p' | sort -u)"
in_so="$(nm -C --defined-only "$so" | sed -n 's/^[0-9a-f]* [Tt] //p' | sort -u)"
# The module must hold them, or the check proves nothing.
missing="$(comm -23 <(echo "$in_archives") <(echo "$in_so"))"
if [ -n "$missing" ]; then
  echo "not in $so:"
  echo "$missing"
  exit 1
fi
both="$(comm -12 <(echo "$in_archives") <(echo "$in_exe"))"
if [ -n "$both" ]; then
  echo "linked into $exe as well as $so:"
  echo "$both"
  exit 1
fi
echo "$(echo "$in_archives" | wc -l) functions of the lower layers, each linked once"
