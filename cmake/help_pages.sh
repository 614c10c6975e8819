#!/usr/bin/env bash
# Makes the man page kvd27(1) and the bash completion file from the built
# command's own help texts, so that neither can say other than --help:
#
#   help_pages.sh KVD27 VERSION DESCRIPTION MAN_PAGE COMPLETION
#
# `kvd27 --help` gives the commands (the lines under "commands:") and the
# synopsis lines; `kvd27 COMMAND --help` gives each command's usage line,
# its description and its options ("  --name VALUE  what it does", name and
# help split at the first run of two blanks). A command whose help has no
# "options:" section has its options in the usage line.
set -euo pipefail
kvd27="$1"
version="$2"
description="$3"
man_page="$4"
completion="$5"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The texts as a person without a locale reads them.
export LC_ALL=C
unset LANGUAGE LANG

"$kvd27" --help >"$work/top"
# "  init      create the host database (and demo data)" under "commands:".
awk '/^commands:/ { on = 1; next } on && /^$/ { exit } on { print }' "$work/top" >"$work/commands"
[ -s "$work/commands" ] || { echo "help_pages: no commands in '$kvd27 --help'" >&2; exit 1; }
commands=()
while read -r name _; do commands+=("$name"); done <"$work/commands"
# The synopsis: the lines that start with "  kvd27 ".
grep '^  kvd27 ' "$work/top" | sed 's/^  //' >"$work/synopsis"
for c in "${commands[@]}"; do "$kvd27" "$c" --help >"$work/help.$c"; done

# Each command's options, one line each: name, value and help, parted by
# the unit separator (\037), which no help text holds.
options_of() {
  awk '
    /^options:/ { on = 1; found = 1; next }
    on && /^  -/ {
      line = substr($0, 3)
      split_at = match(line, /  +/)
      left = split_at ? substr(line, 1, split_at - 1) : line
      help = split_at ? substr(line, split_at + RLENGTH) : ""
      name = left; value = ""
      if (index(left, " ")) { name = substr(left, 1, index(left, " ") - 1); value = substr(left, index(left, " ") + 1) }
      printf "%s\037%s\037%s\n", name, value, help
    }
    NR == 1 { usage = $0 }
    END {
      if (found) exit
      # No options section: the usage line names them, with their values.
      n = split(usage, t, " ")
      for (i = 1; i <= n; i++) {
        w = t[i]; sub(/^\[+/, "", w); sub(/\]+$/, "", w)
        if (w !~ /^--/) continue
        v = ""
        if (i < n && t[i + 1] !~ /^[-[]/) { v = t[i + 1]; sub(/\]+$/, "", v) }
        printf "%s\037%s\037\n", w, v
      }
      printf "--help\037\037show this help\n"
    }' "$1"
}

# ---- the man page ----
roff() {  # the text of a help line, as roff text
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
{
  echo ".TH KVD27 1 \"\" \"kvd27 $version\" \"User Commands\""
  echo ".SH NAME"
  echo "kvd27 \\- $(echo "$description" | roff)"
  echo ".SH SYNOPSIS"
  echo ".nf"
  roff <"$work/synopsis"
  echo ".fi"
  echo ".SH DESCRIPTION"
  grep -v '^  ' "$work/top" | grep -v '^usage:\|^commands:\|^$' | roff
  echo ".SH COMMANDS"
  while read -r name summary; do
    echo ".SS $name"
    echo "$summary" | roff
    echo ".PP"
    echo ".nf"
    sed -n '1s/^usage: //p' "$work/help.$name" | roff
    echo ".fi"
    desc="$(awk 'NR > 1 && /^options:/ { exit } NR > 1 && !/^$/ { print }' "$work/help.$name")"
    if [ -n "$desc" ]; then
      echo ".PP"
      echo "$desc" | roff
    fi
    if grep -q '^options:' "$work/help.$name"; then
      while IFS=$'\037' read -r opt value help; do
        echo ".TP"
        if [ -n "$value" ]; then
          echo ".BI \"$(echo "$opt" | roff) \" \"$(echo "$value" | roff)\""
        else
          echo ".B $(echo "$opt" | roff)"
        fi
        echo "$help" | roff
      done < <(options_of "$work/help.$name")
    fi
  done <"$work/commands"
} >"$work/man"
mv "$work/man" "$man_page"

# ---- the bash completion ----
words() { tr '\n' ' ' | sed 's/ $//'; }
top_options="$(sed -n 's/^kvd27 \(--[a-z-]*\).*/\1/p' "$work/synopsis" | words)"
{
  echo "# bash completion for kvd27 $version, made from its --help texts when it was built."
  echo "_kvd27() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}'
  echo '  COMPREPLY=()'
  echo '  if ((COMP_CWORD == 1)); then'
  echo "    COMPREPLY=(\$(compgen -W \"${commands[*]} $top_options --help\" -- \"\$cur\"))"
  echo '    return'
  echo '  fi'
  echo '  local options'
  echo '  case ${COMP_WORDS[1]} in'
  for c in "${commands[@]}"; do
    echo "    $c) options=\"$(options_of "$work/help.$c" | cut -d $'\037' -f1 | words)\" ;;"
  done
  echo '    *) return ;;'
  echo '  esac'
  # What follows an option that takes a value: files for a file or base
  # name, the choices its help lists ("web|none", "Pantalla | Impresora"),
  # and nothing for any other value.
  echo '  case ${COMP_WORDS[1]}:$prev in'
  for c in "${commands[@]}"; do
    while IFS=$'\037' read -r opt value help; do
      [ -n "$value" ] || continue
      if [[ "$value" == *"|"* ]]; then
        echo "    $c:$opt) COMPREPLY=(\$(compgen -W \"${value//|/ }\" -- \"\$cur\")); return ;;"
      elif [[ "$help" =~ ^([A-Za-z]+( \| [A-Za-z]+)+) ]]; then
        choices="${BASH_REMATCH[1]}"
        echo "    $c:$opt) COMPREPLY=(\$(compgen -W \"${choices// | / }\" -- \"\$cur\")); return ;;"
      elif [[ "$value" == FILE || "$value" == DB || "$value" == BASE || "$opt" == --file ]]; then
        echo "    $c:$opt) compopt -o filenames 2>/dev/null; COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;"
      else
        echo "    $c:$opt) return ;;"
      fi
    done < <(options_of "$work/help.$c")
  done
  echo '  esac'
  echo '  [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur"))'
  echo '  return 0'
  echo '}'
  echo 'complete -F _kvd27 kvd27'
} >"$work/completion"
mv "$work/completion" "$completion"
