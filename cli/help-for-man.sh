#!/bin/sh
# Runs nimbo-hdr for help2man: help-for-man.sh NIMBO_HDR OPTION.
# The "Exit status:" paragraph, the list of --check's rules and that of --fix's repairs are
# marked as sections of their own, so the manual page's EXIT STATUS, CHECK RULES and FIX REPAIRS
# are the text the program prints, not a second copy of it.
set -e
program=$1
shift
if [ "$1" = --help ]; then
  help=$("$program" --help)
  printf '%s\n' "$help" | sed -e 's/^Exit status:[[:space:]]*/*Exit status*\n/' \
    -e 's/^Rules of --check.*:$/*Check rules*/' -e 's/^What --fix repairs.*:$/*Fix repairs*/'
else
  exec "$program" "$@"
fi
