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
  # A one-node Slurm cluster of the batch test's own: the controller, the node daemon, the
  # client commands and munge for their credentials.
  slurm-wlm munge
  # The designer page's server (cpp-httplib, zlib for its PNGs) and the browser its test drives.
  libcpp-httplib-dev zlib1g-dev chromium
  # xxHash: the digest that tells a picture equal to the one before it (encoded video out).
  libxxhash-dev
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
  # Packages whose set-up runs as a user of their own (munge makes its key as user munge) fail
  # where the root folder is closed to other users, as a system unpacked into a folder made by
  # mktemp is (mode 700). Debian's own root folder is 755.
  if [ -z "$(find / -maxdepth 0 -perm -o+x)" ]; then
    echo "install-deps: / is closed to other users (mode $(stat -c %a /)); opening it as Debian has it (755)" >&2
    $SUDO chmod 755 /
  fi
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
  # Without the npm registry (no network, or a certificate npm does not trust) the browser test
  # alone cannot run: it says so and skips; everything else goes on.
  (cd "$target" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null) ||
    { rm -rf "$target"; echo "install-deps: warning: npm could not install the browser test's packages; that test will skip" >&2; }
fi
