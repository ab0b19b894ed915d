# What the benchmark scripts share: source it first. It names the build to time
# (NIMBO_BUILD_DIR, default build) and makes a scratch folder, $data, removed on exit.

build=${NIMBO_BUILD_DIR:-build}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

seconds() {  # wall seconds of one run of the command, its output thrown away
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
