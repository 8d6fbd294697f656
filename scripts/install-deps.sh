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
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libcli11-dev nlohmann-json3-dev
  g++-powerpc-linux-gnu qemu-user
  clang libclang-rt-14-dev llvm
  frei0r-plugins-dev melt
  libcpp-httplib-dev zlib1g-dev chromium
)
# The page's browser test drives chromium through puppeteer-core from npm. A Node.js that already
# brings its own npm (NodeSource's does, and conflicts with Debian's npm) is kept as it is.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test's npm packages, as its lock file pins them, into build/designer-browser/:
# installed again only when the lock file changes. No browser is downloaded (puppeteer-core
# drives Debian's chromium) and no package's install scripts run.
root="$(cd "$(dirname "$0")/.." && pwd)"
lock="$root/tests/studio/designer/browser/package-lock.json"
target="$root/build/designer-browser"
if [ -f "$lock" ] && ! cmp -s "$lock" "$target/package-lock.json" 2>/dev/null; then
  echo "install-deps: installing the browser test's npm packages into build/designer-browser" >&2
  rm -rf "$target"
  mkdir -p "$target"
  cp "$root/tests/studio/designer/browser/package.json" "$target/"
  cp "$lock" "$target/package-lock.json"
  (cd "$target" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null) ||
    { rm -rf "$target"; echo "install-deps: npm ci failed" >&2; exit 1; }
fi
