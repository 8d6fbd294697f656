#!/usr/bin/env bash
# compare_memory.sh: titlefx's peak resident size beside FFmpeg's drawtext job, side by side.
#
# The job: FRAMES frames of a title over black at each size to MP4 through libx264 (PRESET, CRF
# 18): titlefx render --over-black (style 2, no fades to speak of: --speed 0 --hang 0 gives 30
# frames), and FFmpeg's lavfi colour source under two drawtext filters with the same encoder
# settings. Each size runs titlefx at its default budget (what FFmpeg's own command would hold),
# with --memory MEMORY, and FFmpeg; the peak resident size of each (GNU time's %M) and its time.
#
# Usage: bench/compare_memory.sh
#   SIZES="1920x1080 3840x2160"   sizes to run (8192x8192 needs some 16 GB free for FFmpeg's run)
#   MEMORY=4G     the budget of the --memory runs
#   PRESET=medium libx264's preset, for both
#   PIN="taskset -c 0-7"   the pinning both commands run under
#   TITLEFX=...   the titlefx command (default: build/default/bin/titlefx)
#   WORK=...      where the outputs go (default: build/bench-memory)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLEFX="${TITLEFX:-$ROOT/build/default/bin/titlefx}"
WORK="${WORK:-$ROOT/build/bench-memory}"
SIZES="${SIZES:-1920x1080 3840x2160}"
MEMORY="${MEMORY:-4G}"
PRESET="${PRESET:-medium}"
PIN="${PIN:-taskset -c 0-7}"
TIME=/usr/bin/time

for tool in ffmpeg "$TIME" fc-match; do
  command -v "$tool" >/dev/null || { echo "compare_memory: $tool is missing (make deps)" >&2; exit 1; }
done
[ -x "$TITLEFX" ] || { echo "compare_memory: no titlefx at $TITLEFX (make build)" >&2; exit 1; }
mkdir -p "$WORK"
FONT="$(fc-match -f '%{file}' sans-serif)"

# Runs a command once; prints "peak-MB seconds".
measure() {
  local log="$WORK/time.log"
  # shellcheck disable=SC2086
  $PIN "$TIME" -f '%M %e' -o "$log" "$@" >"$WORK/out.log" 2>&1 || { cat "$WORK/out.log" >&2; return 1; }
  awk '{ printf "%6.0f %7.2f\n", $1 / 1024, $2 }' "$log"
}

printf '%-10s %-28s %8s %8s\n' size command "peak MB" seconds
for size in $SIZES; do
  h="${size#*x}"
  fs=$((h / 13))
  dt="fontfile=$FONT:fontsize=$fs:fontcolor=0xEAEAEA:shadowcolor=black:shadowx=2:shadowy=2:x=(w-text_w)/2"
  tf=("$TITLEFX" render -q --over-black --size "$size" --speed 0 --hang 0 --preset "$PRESET"
      --title "The Title" --subtitle "and its subtitle")
  frames="$("${tf[@]}" -o "$WORK/probe.mp4" >/dev/null 2>&1 && ffprobe -v error -count_frames -select_streams v \
            -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/probe.mp4" || echo 30)"
  ff=(ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=$size:rate=30" -frames:v "$frames"
      -vf "drawtext=$dt:text='The Title':y=h/2-text_h-6,drawtext=$dt:text='and its subtitle':y=h/2+6,format=yuv420p"
      -c:v libx264 -preset "$PRESET" -crf 18 -pix_fmt yuv420p "$WORK/ffmpeg.mp4")
  echo "# $size, $frames frames: ${ff[*]}" >&2
  printf '%-10s %-28s %s\n' "$size" "ffmpeg drawtext" "$(measure "${ff[@]}")"
  printf '%-10s %-28s %s\n' "$size" "titlefx" "$(measure "${tf[@]}" -o "$WORK/titlefx.mp4")"
  printf '%-10s %-28s %s\n' "$size" "titlefx --memory $MEMORY" "$(measure "${tf[@]}" --memory "$MEMORY" -o "$WORK/titlefx.mp4")"
done
