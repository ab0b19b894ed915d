#!/usr/bin/env bash
# Makes the Debian package from a finished build and checks it the way a distribution would:
# the desktop entry, the AppStream metadata, lintian, the manual pages, the bash completion, and
# the unpacked programs themselves.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

rm -f "$build"/nimbo-analyze-header_*.deb "$build"/nimbo-hdr_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/nimbo-analyze-header_*.deb)
cli_debs=("$build"/nimbo-hdr_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] && [ ${#cli_debs[@]} -eq 1 ] && [ -f "${cli_debs[0]}" ] ||
  { echo "cpack made not the two packages nimbo-hdr and nimbo-analyze-header" >&2; exit 1; }
deb=${debs[0]}
cli_deb=${cli_debs[0]}
echo "packages: ${cli_deb#"$PWD/"} ${deb#"$PWD/"}"
version=$(dpkg-deb -f "$deb" Version)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
cli_root=$scratch/cli-root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$cli_deb" "$cli_root"
usr=$root/usr
cli_usr=$cli_root/usr

echo "-- control fields"
project_version=$(sed -n 's/^project(NimboAnalyzeHeader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for package in "$deb" "$cli_deb"; do
  name=$(dpkg-deb -f "$package" Package)
  [ "$(dpkg-deb -f "$package" Section)" = science ] || fail "$name: Section is not science"
  [ "$(dpkg-deb -f "$package" Version)" = "$project_version" ] ||
    fail "$name: version $(dpkg-deb -f "$package" Version) is not the project version"
  [ "$(dpkg-deb -f "$package" Source)" = nimbo-analyze-header ] || fail "$name: Source is not nimbo-analyze-header"
done
# Dependencies come from dpkg-shlibdeps; without it the viewer would install without Qt, and
# the command line must install without it.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  grep -q "\b$library\b" <<<"$depends" || fail "nimbo-analyze-header's Depends lacks $library: $depends"
done
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
for library in libc6 libstdc++6 zlib1g; do
  grep -q "\b$library\b" <<<"$cli_depends" || fail "nimbo-hdr's Depends lacks $library: $cli_depends"
done
grep -qiE 'qt|libx11|libgl' <<<"$cli_depends" && fail "nimbo-hdr depends on Qt or X: $cli_depends"
[ "$(ls "$usr/bin")" = NimboAnalyzeHeader ] || fail "nimbo-analyze-header holds programs: $(ls "$usr/bin")"
[ "$(ls "$cli_usr/bin")" = nimbo-hdr ] || fail "nimbo-hdr holds programs: $(ls "$cli_usr/bin")"
[ -d "$cli_usr/share/applications" ] && fail "nimbo-hdr holds a desktop entry"
echo "nimbo-analyze-header Depends: $depends"
echo "nimbo-hdr Depends: $cli_depends"

echo "-- desktop entry"
desktops=("$usr"/share/applications/*.desktop)
[ ${#desktops[@]} -eq 1 ] && [ -f "${desktops[0]}" ] || fail "not exactly one desktop entry"
desktop=${desktops[0]}
# Hints count too: they point at entries that menus show twice or wrongly.
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which is not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
compgen -G "$usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null ||
  fail "the icon $icon named by the desktop entry is not in the hicolor theme"
echo "$(basename "$desktop"): valid, runs $exec_program, icon $icon"

echo "-- AppStream metadata"
metainfos=("$usr"/share/metainfo/*.metainfo.xml)
[ ${#metainfos[@]} -eq 1 ] && [ -f "${metainfos[0]}" ] || fail "not exactly one metainfo file"
metainfo=${metainfos[0]}
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree check also finds the desktop entry that the metadata launches.
appstreamcli validate-tree --no-net "$root" >/dev/null || fail "appstreamcli validate-tree"
python3 - "$metainfo" "$desktop" "$usr/bin" "$version" <<'EOF' || fail "metainfo contents"
import os, sys
import xml.etree.ElementTree as ET
metainfo, desktop, bindir, version = sys.argv[1:]
component = ET.parse(metainfo).getroot()
problems = []
component_id = component.findtext("id")
if os.path.basename(metainfo) != component_id + ".metainfo.xml":
    problems.append(f"file name does not match the id {component_id}")
launchable = component.findtext("launchable[@type='desktop-id']")
if launchable != os.path.basename(desktop):
    problems.append(f"launchable {launchable} is not the packaged {os.path.basename(desktop)}")
binaries = {b.text for b in component.findall("provides/binary")}
packaged = set(os.listdir(bindir))
if binaries != packaged:
    problems.append(f"provides {sorted(binaries)}, the package has {sorted(packaged)}")
releases = component.findall("releases/release")
if not releases or releases[0].get("version") != version:
    problems.append(f"the newest release is not the package version {version}")
if component.findtext("project_license") != "MIT":
    problems.append("project_license is not MIT")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

echo "-- lintian"
# Information and pedantic tags are shown, and only errors and warnings fail.
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-info --pedantic "$deb" "$cli_deb" 2>&1) ||
  lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_output" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"

echo "-- manual pages"
for program in nimbo-hdr NimboAnalyzeHeader; do
  page=$usr/share/man/man1/$program.1.gz
  [ "$program" = nimbo-hdr ] && page=$cli_usr/share/man/man1/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "no manual page for $program"
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings -l -E UTF-8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
  echo "$program.1: no warnings"
done

# The page of nimbo-hdr is made from the program's helps: every option of --help and of each
# command's help must come out as a tagged paragraph that holds only option names and argument
# names (an option line that help2man misreads turns into running text), each command gets its
# sub-section, and the exit statuses, the rules and the repairs their sections.
hdr_page=$(zcat "$cli_usr/share/man/man1/nimbo-hdr.1.gz")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS '"EXIT STATUS"' '"CHECK RULES"' \
               '"FIX REPAIRS"' '"EDITING HEADERS"' FILES EXAMPLES '"SEE ALSO"'; do
  body=$(awk -v heading=".SH $section" '$0 == heading {inside = 1; next}
                                         /^\.SH / {inside = 0}
                                         inside && !/^\.(\\"|PP|TP|IP|RS|RE|nf|fi)/' <<<"$hdr_page")
  [ -n "$body" ] || fail "nimbo-hdr.1 has no text in section $section"
done
name_line=$(awk '/^\.SH NAME/ {getline; print; exit}' <<<"$hdr_page")
for word in NIfTI BIDS; do
  grep -q "$word" <<<"$name_line" || fail "nimbo-hdr.1's NAME line lacks $word: $name_line"
done
see_also=$(awk '/^\.SH "SEE ALSO"/ {inside = 1; next} /^\.SH / {inside = 0} inside' <<<"$hdr_page" |
           sed -e 's/\\f[BRIP]//g' -e 's/\\-/-/g')
for peer in nib-ls nifti_tool mrinfo bids-validator; do
  grep -q -- "$peer" <<<"$see_also" || fail "nimbo-hdr.1's SEE ALSO does not name $peer"
done
grep -q '^\.HP' <<<"$hdr_page" && fail "nimbo-hdr.1 has an option without a description"
tags=$(awk '/^\.SH (OPTIONS|COMMANDS)/ {inside = 1; next} /^\.SH / {inside = 0}
            inside && tag {print; tag = 0} inside && /^\.TP/ {tag = 1}' <<<"$hdr_page" |
       sed -e 's/\\f[BRIP]//g' -e 's/\\[,/]//g' -e 's/\\-/-/g')
name='-{1,2}[[:alnum:]][-[:alnum:]]*(\[?[= ][[:upper:]][[:upper:]_]*\]?)*'
while IFS= read -r tag; do
  grep -qE "^$name(, $name)*$" <<<"$tag" || fail "nimbo-hdr.1: option tag is not just options: $tag"
done <<<"$tags"
page_options=$(grep -oE -- '(^|, )-{1,2}[[:alnum:]][-[:alnum:]]*' <<<"$tags" | sed 's/^, //' | sort -u)
completion=$cli_usr/share/bash-completion/completions/nimbo-hdr
commands=$(awk '/^Commands:$/ {inside = 1; next} inside && !/^  [a-z]/ {exit} inside {print $1}' \
             <<<"$("$cli_usr/bin/nimbo-hdr" --help)")
help_options=$(for command in $commands; do
                 bash -c 'complete() { :; }; source "$1"; _nimbo_hdr_options "$2" "$3"' _ \
                   "$completion" "$cli_usr/bin/nimbo-hdr" "$command"
               done | cut -d' ' -f1 | sort -u)
grep -qx -- --version <<<"$help_options" || fail "no options read from nimbo-hdr's helps"
[ "$page_options" = "$help_options" ] ||
  fail "nimbo-hdr.1 options differ from the helps: $(diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]' | tr '\n' ' ')"
for command in $commands; do
  [ "$command" = help ] && continue
  grep -q "^\.SS \"nimbo-hdr $command:\"" <<<"$hdr_page" || fail "nimbo-hdr.1 has no sub-section for $command"
done
echo "nimbo-hdr.1: $(wc -l <<<"$page_options") options, as in the helps; a sub-section per command; EXIT STATUS from the helps"

echo "-- bash completion"
[ -f "$completion" ] || fail "no bash completion for nimbo-hdr"
# A stand-in nimbo-hdr whose help has grown by two options, to show that the completion follows
# the help without a change of its own.
mkdir "$scratch/grown"
cat >"$scratch/grown/nimbo-hdr" <<EOF
#!/bin/sh
if [ "\$1" = --help ]; then
  "$cli_usr/bin/nimbo-hdr" --help | sed 's/^Options of every command:\$/&\n  --grown LIST      an option more\n  -g, --gauge N     and another/'
else
  exec "$cli_usr/bin/nimbo-hdr" "\$@"
fi
EOF
chmod +x "$scratch/grown/nimbo-hdr"
mkdir "$scratch/cwd" && touch "$scratch/cwd/scan01.hdr"
completion_results=$(cd "$scratch/cwd" && PATH="$cli_usr/bin:$PATH" bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  compopt() { :; }  # only a real completion may set options; these calls are simulated
  complete_line() {
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
    _nimbo_hdr "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
  }
  echo "registered: $(complete -p nimbo-hdr)"
  echo "tab: $(complete_line nimbo-hdr --ta)"
  echo "files: $(complete_line nimbo-hdr --table scan)"
  echo "help has fields: $(nimbo-hdr help show | grep -c -- "--fields")"
  echo "grown: $(complete_line "$2" --)"
  echo "fields: $(complete_line "$2" --fields "")"
  echo "fields after a comma: $(complete_line "$2" --fields key.sizeof_hdr,dim.pixdim)"
  echo "jobs: [$(complete_line "$2" -j "")]"
  echo "real fields: $(complete_line nimbo-hdr --fields "")"
' _ "$completion" "$scratch/grown/nimbo-hdr" 2>&1)
result() { sed -n "s/^$1: //p" <<<"$completion_results"; }
grep -q -- '-F _nimbo_hdr nimbo-hdr$' <<<"$(result registered)" || fail "completion not registered: $completion_results"
[ "$(result tab)" = --table ] || fail "'nimbo-hdr --ta' completes to '$(result tab)'"
[ "$(result files)" = scan01.hdr ] || fail "file names do not complete: '$(result files)'"
for option in --table --json --fields --jobs --version --grown --gauge; do
  grep -qw -- "$option" <<<"$(result grown)" || fail "the grown help's $option does not complete"
done
field_count=$(wc -w <<<"$(result fields)")
[ "$field_count" -eq 61 ] || fail "--fields completes $field_count field names, not 61"
grep -qw 'dim.dim\[0\]' <<<"$(result fields)" || fail "--fields misses dim.dim[0]"
[ "$(result 'fields after a comma' | wc -w)" -eq 8 ] && grep -q '^key.sizeof_hdr,dim.pixdim\[0\] ' \
  <<<"$(result 'fields after a comma')" || fail "the second item of --fields does not complete"
[ "$(result jobs)" = "[]" ] || fail "-j N offers words: $(result jobs)"
if [ "$(result 'help has fields')" -gt 0 ]; then
  [ "$(wc -w <<<"$(result 'real fields')")" -eq 61 ] || fail "nimbo-hdr's own --fields does not complete"
fi
echo "completes options from --help, file names, and 61 field names after --fields"

echo "-- the unpacked programs"
# nimbo-hdr loads its remote module at the first URL, from its library folder; the program
# itself never links libcurl, so that a run of local files does not load it.
remote_module=
for candidate in "$cli_usr"/lib/*/nimbo-hdr/nimbo-remote.so "$cli_usr"/lib/nimbo-hdr/nimbo-remote.so; do
  [ -f "$candidate" ] && remote_module=$candidate
done
if [ -n "$remote_module" ]; then
  echo "remote module: ${remote_module#"$cli_root"}"
  grep -q '\blibcurl' <<<"$cli_depends" || fail "nimbo-hdr's Depends lacks the module's libcurl: $cli_depends"
  readelf -d "$cli_usr/bin/nimbo-hdr" | grep -q 'NEEDED.*libcurl' && fail "nimbo-hdr links libcurl itself"
  [ "$(stat -c %a "$remote_module")" = 644 ] || fail "the remote module's mode is $(stat -c %a "$remote_module")"
  exported=$(nm -D --defined-only "$remote_module" | awk '{print $3}')
  [ "$exported" = nimbo_make_remote_source_v1 ] ||
    fail "the remote module exports more than its entry: $(head -n 5 <<<"$exported" | tr '\n' ' ')"
fi
for binary in "$usr/bin/NimboAnalyzeHeader" "$cli_usr/bin/nimbo-hdr" $remote_module; do
  program=$(basename "$binary")
  missing=$(ldd "$binary" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program lacks libraries: $missing"
  sections=$(readelf -S -W "$binary")
  grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections" && fail "$program is not stripped"
done
hdr_version=$("$cli_usr/bin/nimbo-hdr" --version)
[ "$hdr_version" = "nimbo-hdr (Nimbo Analyze Header) $version" ] || fail "--version says: $hdr_version"
echo "$hdr_version"
python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes([0x5C, 1, 0, 0]) + bytes(344))' \
  "$scratch/fixture.hdr"
table_status=0
table=$("$cli_usr/bin/nimbo-hdr" --table "$scratch/fixture.hdr") || table_status=$?
[ "$table_status" -eq 0 ] || fail "nimbo-hdr --table exited $table_status"
[ "$(wc -l <<<"$table")" -eq 2 ] || fail "nimbo-hdr --table printed $(wc -l <<<"$table") lines"
row=$(sed -n 2p <<<"$table")
[ "$(cut -f2-6 <<<"$row")" = "$(printf 'OK\tLilEndian\tanalyze\tfalse\t348')" ] ||
  fail "the fixture reads as: $(cut -f1-7 <<<"$row")"
[ "$(awk -F'\t' '{print NF}' <<<"$row")" -eq 66 ] || fail "the table row has not 5 + 61 columns"
echo "nimbo-hdr --table on a fixture: $(cut -f2-6 <<<"$row" | tr '\t' ' ')"

echo "-- installed"
# Both packages installed by dpkg into a root of their own, with a database of its own, so that
# the check never touches the machine's packages: every file lands where the package says and
# the installed nimbo-hdr runs.
installed=$scratch/installed
mkdir -p "$installed/var/lib/dpkg/info" "$installed/var/lib/dpkg/updates"
touch "$installed/var/lib/dpkg/status"
if dpkg --root="$installed" --force-not-root --force-depends --force-script-chrootless \
     --log=/dev/null -i "$cli_deb" "$deb" >"$scratch/dpkg.log" 2>&1; then
  for package in nimbo-hdr nimbo-analyze-header; do
    dpkg --root="$installed" -s "$package" 2>/dev/null | grep -q '^Status: install ok installed' ||
      fail "dpkg did not install $package"
  done
  installed_version=$("$installed/usr/bin/nimbo-hdr" --version) || fail "the installed nimbo-hdr does not run"
  [ "$installed_version" = "$hdr_version" ] || fail "the installed nimbo-hdr says: $installed_version"
  [ -x "$installed/usr/bin/NimboAnalyzeHeader" ] || fail "the installed viewer is missing"
  if [ -n "$remote_module" ]; then
    # The installed program reads a URL through the installed module: the fixture served on
    # loopback by a server that ignores ranges, its row the local file's, the path aside.
    python3 - "$scratch" "$scratch/port" <<'SERVER' &
import functools, http.server, os, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
SERVER
    server=$!
    for _ in $(seq 100); do [ -f "$scratch/port" ] && break; sleep 0.05; done
    url=http://127.0.0.1:$(cat "$scratch/port" 2>/dev/null)/fixture.hdr
    remote_row=$("$installed/usr/bin/nimbo-hdr" --table "$url" 2>&1 | sed -n 2p) || true
    kill "$server"
    wait "$server" 2>/dev/null || true
    [ "$(cut -f1 <<<"$remote_row")" = "$url" ] && [ "$(cut -f2- <<<"$remote_row")" = "$(cut -f2- <<<"$row")" ] ||
      fail "the installed nimbo-hdr does not read $url: $remote_row"
    echo "the installed nimbo-hdr reads a URL through its module in ${remote_module#"$cli_root"}"
  fi
  # Each package's dependencies are met by this machine's packages.
  for package in "$cli_deb" "$deb"; do
    while IFS= read -r item; do
      dependency=${item%% *}
      have=$(dpkg-query -W -f='${Version}' "$dependency" 2>/dev/null | head -n 1) ||
        { fail "$(dpkg-deb -f "$package" Package) needs $dependency, which is not installed"; continue; }
      if [[ $item =~ \(\>=\ ([^\)]*)\) ]]; then
        dpkg --compare-versions "$have" ge "${BASH_REMATCH[1]}" ||
          fail "$(dpkg-deb -f "$package" Package) needs $item; installed: $have"
      fi
    done < <(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed 's/^ *//')
  done
  echo "both packages install; the installed nimbo-hdr runs"
else
  cat "$scratch/dpkg.log" >&2
  fail "dpkg could not install the packages"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
