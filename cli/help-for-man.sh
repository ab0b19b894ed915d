#!/bin/sh
# Runs nimbo-hdr for help2man: help-for-man.sh NIMBO_HDR OPTION.
# The closing "Exit status:" paragraph of --help is marked as a section of its own, so the
# manual page's EXIT STATUS section is the text the program prints, not a second copy of it.
set -e
program=$1
shift
if [ "$1" = --help ]; then
  help=$("$program" --help)
  printf '%s\n' "$help" | sed 's/^Exit status:[[:space:]]*/*Exit status*\n/'
else
  exec "$program" "$@"
fi
