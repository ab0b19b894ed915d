#!/bin/sh
# Runs nimbo-hdr for help2man: help-for-man.sh NIMBO_HDR OPTION.
# The page is the program's own help: --help, then under COMMANDS the help of each command
# that --help lists, a sub-section each, then EXIT STATUS gathered from the commands' helps, and
# the rules of check and the repairs of fix from "help rules"; so no text of the page is a second
# copy of the program's.
set -e
program=$1
shift
if [ "$1" != --help ]; then
  exec "$program" "$@"
fi
"$program" --help | sed -e 's/^Options of every command:$/Options:/'
commands=$("$program" --help | awk '/^Commands:$/ {inside = 1; next}
                                    inside && /^$/ {exit}
                                    inside {print $1}')
printf '\n*Commands*\n'
for command in $commands; do
  [ "$command" = help ] && continue
  # "nimbo-hdr check:" over its indented usage lines is a sub-section of its own; the options
  # are tagged paragraphs, and "Options:" would open the page's OPTIONS section instead.
  "$program" help "$command" | awk -v command="$command" '
    /^Usage: / {print "nimbo-hdr " command ":"; sub(/^Usage: /, "  "); print; next}
    /^  or:  / {sub(/^  or:  /, "  "); print ""; print; next}
    /^Options:$/ {next}
    /^Exit status:$/ {exit_text = "Exit status:"; inside = 1; next}
    inside && /^$/ {inside = 0}
    inside {exit_text = exit_text " " $0; next}
    {print}
    END {print exit_text; print ""}'
done
printf '*Exit status*\n'
for command in $commands; do
  "$program" help "$command" | awk -v command="$command" '
    /^Exit status:$/ {inside = 1; line = sprintf("  %-20s", "nimbo-hdr " command); next}
    inside && /^$/ {exit}
    inside {text = text (text == "" ? "" : " ") $0}
    END {print line text}'
done
"$program" help rules | sed -e 's/^Rules of --check/*Check rules*\n&/' \
  -e 's/^What --fix repairs/\n*Fix repairs*\n&/'
