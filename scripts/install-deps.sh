#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and the benchmarks need.
# Idempotent: packages already present are not fetched again, and apt is not touched at all
# when everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpixman-1-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev libfribidi-dev
  fontconfig fonts-dejavu-core fonts-dejavu-extra
  fonts-wqy-microhei fonts-noto-color-emoji fonts-lohit-deva fonts-tlwg-loma fonts-tlwg-loma-otf
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libcli11-dev nlohmann-json3-dev
  g++-powerpc-linux-gnu qemu-user
  clang libclang-rt-14-dev llvm
  # glibc's symbols for the leak checker: the thread storage the dynamic loader makes for a
  # library loaded after threads have started is glibc's own, and the leak checker sets it aside
  # by name (__tls_get_addr), which it can read only with these.
  libc6-dbg
  frei0r-plugins-dev melt
  # The Debian package (make package) and its checks: dpkg-shlibdeps, lintian, the man page made
  # from the command's --help; libxml2 reads the editors' effect descriptions in the tests, libpng
  # writes the C example's picture.
  dpkg-dev file lintian help2man libxml2-dev libpng-dev
  # GStreamer's frei0r wrapper and its tools, for the plug-ins' GStreamer tests.
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad libgstreamer1.0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
