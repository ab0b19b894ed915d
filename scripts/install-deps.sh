#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
# Usage: scripts/install-deps.sh [build|package|quick|test]
#   build: the viewer, nimbo-hdr and their tests; package: the Debian packages' build alone (no
#   tests, no benchmarks) and what cpack needs; quick: build's and what the everyday tests run
#   (no browser, no Wine, no MinGW); test: and the full tier's compilers, Chromium, Wine, the
#   package's checkers, Workbench and the servers of the remote layer's tests.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
                libx11-dev zlib1g-dev libspng-dev help2man nlohmann-json3-dev libexpat1-dev
                libcurl4-openssl-dev)
test_build_packages=(libgtest-dev libbenchmark-dev)
package_packages=(dpkg-dev file)
quick_packages=(clang-format xvfb xauth xclip xdotool x11-utils imagemagick fonts-dejavu-core
                qt6-qpa-plugins libxkbcommon-x11-0 python3 python3-nibabel strace parallel acl
                dcm2niix python3-pydicom python3-dipy bash-completion)
full_packages=(clang libclang-rt-14-dev g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
               libz-mingw-w64-dev wine64 nifti-bin desktop-file-utils appstream lintian
               man-db chromium connectome-workbench nginx libnginx-mod-http-echo git-annex openssl)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  build) wanted+=("${test_build_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
  quick) wanted+=("${test_build_packages[@]}" "${quick_packages[@]}") ;;
  test) wanted+=("${test_build_packages[@]}" "${quick_packages[@]}" "${package_packages[@]}"
                 "${full_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [build|package|quick|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages need root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
