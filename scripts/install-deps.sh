#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
# Usage: scripts/install-deps.sh [build|quick|test]
#   build: the viewer and nimbo-hdr; quick: and what the everyday tests run;
#   test: and the full tier's compilers, Wine and the package's checkers.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
                libx11-dev zlib1g-dev libspng-dev
                libgtest-dev libbenchmark-dev help2man nlohmann-json3-dev libexpat1-dev
                libcurl4-openssl-dev)
quick_packages=(clang-format xvfb xauth xclip xdotool x11-utils imagemagick fonts-dejavu-core
                qt6-qpa-plugins libxkbcommon-x11-0 python3 python3-nibabel strace parallel acl
                dcm2niix python3-pydicom python3-dipy chromium)
full_packages=(clang libclang-rt-14-dev g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
               libz-mingw-w64-dev wine64 nifti-bin dpkg-dev file desktop-file-utils appstream lintian
               man-db bash-completion connectome-workbench
               nginx libnginx-mod-http-echo git-annex openssl)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  build) ;;
  quick) wanted+=("${quick_packages[@]}") ;;
  test) wanted+=("${quick_packages[@]}" "${full_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [build|quick|test]" >&2; exit 2 ;;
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
