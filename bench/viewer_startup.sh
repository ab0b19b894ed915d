#!/usr/bin/env bash
# The viewer's start-up against a bare Qt window, on a private X server, in one run: the time
# from process start to the window being mapped, alternating the two programs, medians quoted.
# Then ShowHeaderFile for one header. Usage: bench/viewer_startup.sh [RUNS] (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-31}
bench=build/bench

display_file=$(mktemp)
xvfb=
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
# Where other X servers start at the same time, one can lose the display it announced: then
# a new one is started.
for _ in 1 2 3; do
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$display_file")"
  xdpyinfo >/dev/null 2>&1 && break
  kill "$xvfb" 2>/dev/null || true
done
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

viewer_times=() bare_times=() label_times=()
"$bench/window_timer" "Nimbo Bare Window" "$bench/bare_window" >/dev/null  # warm the caches
"$bench/window_timer" "Nimbo Analyze Header" build/app/NimboAnalyzeHeader >/dev/null
for _ in $(seq "$runs"); do
  bare_times+=("$("$bench/window_timer" "Nimbo Bare Window" "$bench/bare_window")")
  label_times+=("$("$bench/window_timer" "Nimbo Bare Window" "$bench/bare_window" --label)")
  viewer_times+=("$("$bench/window_timer" "Nimbo Analyze Header" build/app/NimboAnalyzeHeader)")
done
bare=$(printf '%s\n' "${bare_times[@]}" | median)
label=$(printf '%s\n' "${label_times[@]}" | median)
viewer=$(printf '%s\n' "${viewer_times[@]}" | median)
echo "start-up to window shown, median of $runs runs each:"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '  bare Qt window             %8.2f ms\n' "$bare"
printf '  bare window with a label   %8.2f ms\n' "$label"
printf '  viewer                     %8.2f ms\n' "$viewer"
printf '  viewer / bare window       %8s\n' "$(ratio "$viewer" "$bare")"
printf '  viewer / window with label %8s\n' "$(ratio "$viewer" "$label")"
"$bench/viewer_bench" --benchmark_min_time=1 2>/dev/null | grep -E '^BM_'
