#!/usr/bin/env bash
# Installs a titlefx package with apt on this machine, a fresh Debian 12, and checks it as a user
# would use it, with no environment variable of titlefx's, FFmpeg's, MLT's or GStreamer's set:
# `titlefx render`, the frei0r filter in ffmpeg, melt and gst-launch-1.0 (their frames equal to
# the command's), the frei0r source in ffmpeg, and the C example built with pkg-config. Then it
# removes the package with apt and checks that no file of it is left.
#
#   tests/package/fresh_install.sh titlefx_0.1.0_amd64.deb
#
# It needs root (it installs packages) and is meant for a machine of its own, such as the one
# ../shared/tools/fresh-machine.sh makes (see the README's Install section). Each check prints
# "ok:" or "FAIL:"; the exit status is the number of checks that failed.
set -uo pipefail

[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 titlefx_VERSION_ARCH.deb" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (apt-get install)" >&2; exit 2; }

work=$(mktemp -d /tmp/titlefx-fresh.XXXXXX)
chmod 755 "$work"
# apt reads a local package as its own unprivileged user: a copy it can read.
deb="$work/$(basename "$1")"
cp "$1" "$deb" && chmod 644 "$deb"

failed=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
# A command as a user runs it: nothing in the environment but PATH and HOME.
user() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }

export DEBIAN_FRONTEND=noninteractive
echo "== apt-get install $deb"
apt-get update -qq
if apt-get install -y -q "$deb"; then ok "the package installs with apt"; else fail "apt-get install $deb"; exit 1; fi
echo "== the hosts and tools of the checks"
apt-get install -y -q --no-install-recommends ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-bad gcc libc6-dev pkg-config >/dev/null || { fail "installing the hosts"; exit 1; }
dpkg-query -W titlefx ffmpeg melt gstreamer1.0-plugins-bad gcc pkg-config

cd "$work" || exit 1
width=320 height=180 frame=40
frame_bytes=$((width * height * 4))
# Frame N of a raw RGBA file of width x height frames.
frame_of() { dd if="$1" bs="$frame_bytes" skip="$2" count=1 status=none; }
same_as_render() {  # NAME FILE: frame $frame of FILE against the command's
  if [ ! -s "$2" ]; then fail "$1: no frames written"; return; fi
  frame_of "$2" "$frame" > "$2.frame"
  if cmp -s "$2.frame" render.rgba; then ok "$1: frame $frame equals titlefx render --frame $frame"
  else fail "$1: frame $frame differs from titlefx render --frame $frame"; fi
}

echo "== titlefx"
[ "$(user sh -c 'command -v titlefx')" = /usr/bin/titlefx ] && ok "titlefx is /usr/bin/titlefx on the PATH" \
  || fail "titlefx is not on the PATH"
user titlefx styles > styles.txt && [ -s styles.txt ] && ok "titlefx styles" || fail "titlefx styles"
[ -s /usr/share/man/man1/titlefx.1.gz ] && ok "the manual titlefx(1) is installed" || fail "no manual"
if user titlefx render --quiet --size ${width}x${height} --title Hello --subtitle World --color '#FFFF00' \
     --frame $frame -o render.png 2> render.err && [ ! -s render.err ]; then
  ok "titlefx render --frame $frame"
else
  fail "titlefx render: $(cat render.err)"
fi
user ffmpeg -nostdin -v error -i render.png -f rawvideo -pix_fmt rgba -y render.rgba \
  || fail "ffmpeg cannot read the command's PNG"
user titlefx render --quiet --size ${width}x${height} --title Hello --subtitle World -o render.mp4 \
  && [ -s render.mp4 ] && ok "titlefx render -o render.mp4" || fail "titlefx render -o render.mp4"

echo "== ffmpeg -vf frei0r=titlefx"
# project|style|title|subtitle|pairs|speed|hang|font-size|font|color|shadow|tv-safe|over-black|start|fps
params="|2|Hello|World||0.5|0.5|0.5||#FFFF00|#000000|n|n|0|30"
user ffmpeg -nostdin -v error -f lavfi -i "color=c=black:s=${width}x${height}:r=30:d=2,format=rgba" \
  -vf "frei0r=titlefx:$params" -f rawvideo -pix_fmt rgba -y ffmpeg.rgba 2> ffmpeg.err
[ -s ffmpeg.err ] && fail "ffmpeg said: $(cat ffmpeg.err)"
same_as_render "ffmpeg -vf frei0r=titlefx" ffmpeg.rgba
user ffmpeg -nostdin -v error -f lavfi \
  -i "frei0r_src=size=${width}x${height}:framerate=30:filter_name=titlefx_src:filter_params=$params" \
  -frames:v 60 -f rawvideo -pix_fmt rgba -y ffmpeg-src.rgba 2> ffmpeg-src.err
[ -s ffmpeg-src.err ] && fail "ffmpeg frei0r_src said: $(cat ffmpeg-src.err)"
same_as_render "ffmpeg frei0r_src=filter_name=titlefx_src" ffmpeg-src.rgba

echo "== melt -filter frei0r.titlefx"
cat > profile <<EOF
description=titlefx check
frame_rate_num=30
frame_rate_den=1
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=709
EOF
# melt now and then stops before its consumer has written anything, and exits 0: run it again.
for attempt in 1 2 3; do
  rm -f melt.rgba
  user melt -profile profile -silent color:black out=59 -filter frei0r.titlefx title=Hello subtitle=World \
    'color=#FFFF00' -consumer avformat:melt.rgba f=rawvideo pix_fmt=rgba 2> melt.err
  [ -s melt.rgba ] && break
done
grep -i titlefx melt.err && fail "melt said: $(cat melt.err)"
same_as_render "melt -filter frei0r.titlefx" melt.rgba

echo "== gst-launch-1.0 ... ! frei0r-filter-titlefx ! ..."
user gst-launch-1.0 -q videotestsrc pattern=black num-buffers=60 \
  ! "video/x-raw,format=RGBA,width=$width,height=$height,framerate=30/1" \
  ! frei0r-filter-titlefx style=2 title=Hello subtitle=World color-r=1 color-g=1 color-b=0 \
  ! filesink location=gst.rgba 2> gst.err || fail "gst-launch-1.0: $(cat gst.err)"
same_as_render "gst-launch-1.0 frei0r-filter-titlefx" gst.rgba

echo "== the C example, built with pkg-config"
cp /usr/share/doc/titlefx/examples/example.c .
if user sh -c 'cc -Wall -Wextra -Werror example.c $(pkg-config --cflags --libs titlefx) -o example'; then
  ok "cc example.c \$(pkg-config --cflags --libs titlefx)"
  if user ./example title.png $frame > example.out 2>&1 && grep -q "frame $frame of" example.out && [ -s title.png ]; then
    ok "the example draws frame $frame into its picture: $(cat example.out)"
  else
    fail "the example: $(cat example.out)"
  fi
else
  fail "the example does not build"
fi

echo "== apt-get remove titlefx"
dpkg-query -L titlefx > files.txt
files=$(wc -l < files.txt)
apt-get remove -y -q titlefx || fail "apt-get remove titlefx"
left=0
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  # Folders other packages share (/usr/bin, /usr/share/doc) stay; the package's own go.
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    case "$path" in *titlefx*) echo "left: $path/"; left=$((left + 1)) ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    echo "left: $path"; left=$((left + 1))
  fi
done < files.txt
[ "$left" -eq 0 ] && ok "apt-get remove left none of the package's $files paths" \
  || fail "apt-get remove left $left of the package's paths"
ldconfig -p | grep -q libtitlefx && fail "the linker's cache still lists libtitlefx" \
  || ok "the linker's cache no longer lists libtitlefx"
status=$(dpkg-query -W -f '${db:Status-Abbrev}' titlefx 2>/dev/null)
case "$status" in ""|"un "*|"rc "*) ok "dpkg: titlefx is removed (${status:-unknown})" ;;
  *) fail "dpkg still has titlefx as '$status'" ;; esac

cd / && rm -rf "$work"
echo "== $failed check(s) failed"
exit "$failed"
