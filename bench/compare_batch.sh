#!/usr/bin/env bash
# compare_batch.sh: `titlefx batch` against the usual way, one ffmpeg command a title run
# `xargs -P $(nproc)` at a time, side by side in one run.
#
# Jobs:
#   lower thirds  ROWS rows, style 4, 1920x1080, 5-second lower thirds (style 4 at its defaults
#                 lasts 155 frames at 30 fps) to ProRes 4444 with alpha (prores_ks, yuva444p10le):
#                 titlefx batch --transparent; FFmpeg a transparent color source and two drawtext
#                 filters with half-dark boxes.       goal: titlefx at least 3x faster
#   stills        STILLS rows to single transparent PNG stills (the thumbnail frame, RGBA):
#                 titlefx batch --transparent; FFmpeg a transparent color source and two
#                 drawtext filters, one frame.        goal: titlefx at least 20x faster
# and titlefx's peak resident size on each (goal: under 1 GB). Every command line is printed
# beside its figures, with the machine's load average before and after each job, and the sizes
# of the PNGs each side wrote.
#
# Both sides run pinned to the same cores (taskset -c CORES): titlefx sees those cores, and
# xargs runs as many ffmpeg commands at a time as there are cores in the set.
#
# Usage: bench/compare_batch.sh
#   ROWS=200 STILLS=1000   rows of each job
#   CORES=0-7              the cores both sides are pinned to (default: every core)
#   TITLEFX=...            the titlefx command (default: build/default/bin/titlefx)
#   WORK=...               where tables and outputs go (default: build/bench-batch; emptied)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLEFX="${TITLEFX:-$ROOT/build/default/bin/titlefx}"
WORK="${WORK:-$ROOT/build/bench-batch}"
ROWS="${ROWS:-200}"
STILLS="${STILLS:-1000}"
TIME=/usr/bin/time
CORES="${CORES:-0-$(($(nproc --all) - 1))}"
PIN=(taskset -c "$CORES")
JOBS="$("${PIN[@]}" nproc)"

for tool in ffmpeg xargs "$TIME" fc-match taskset; do
  command -v "$tool" >/dev/null || { echo "compare_batch: $tool is missing (make deps)" >&2; exit 1; }
done
[ -x "$TITLEFX" ] || { echo "compare_batch: no titlefx at $TITLEFX (make build)" >&2; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"
FONT="$(fc-match -f '%{file}' sans-serif)"

# The names: a title and a subtitle a row, made of letters only so that no quoting differs.
table() {
  echo "title,subtitle"
  for i in $(seq "$1"); do echo "Speaker Number $i,Talk $i of the conference"; done
}
table "$ROWS" >"$WORK/lower.csv"
table "$STILLS" >"$WORK/stills.csv"

# Seconds and peak resident kilobytes of one command, into the named variables.
measure() {
  local seconds_var=$1 kb_var=$2
  shift 2
  local log="$WORK/time.log"
  "$TIME" -f '%e %M' -o "$log" "${PIN[@]}" "$@"
  read -r "${seconds_var?}" "${kb_var?}" <"$log"
}
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"; }

report() {  # name, titlefx seconds, ffmpeg seconds, titlefx kB, goal
  awk -v name="$1" -v t="$2" -v f="$3" -v kb="$4" -v goal="$5" 'BEGIN {
    printf "%-14s titlefx %7.2f s   ffmpeg %7.2f s   %5.1fx faster (goal %sx)   titlefx peak %4.0f MB\n",
           name, t, f, f / t, goal, kb / 1024 }'
}

# Lower thirds: the two texts on half-dark boxes in the lower left, as style 4 stands them.
mkdir -p "$WORK/lower-titlefx" "$WORK/lower-ffmpeg"
LOWER_TITLEFX=("$TITLEFX" batch "$WORK/lower.csv" -o "$WORK/lower-titlefx/{row:04}.mov" --style 4 --transparent -q)
echo "titlefx: ${PIN[*]} ${LOWER_TITLEFX[*]}   ($(load))"
measure lower_t lower_kb "${LOWER_TITLEFX[@]}"
# One ffmpeg command line a row, for xargs: $1 the table, $2 the source, $3 what follows the
# filters, $4 the output pattern (printf, the row number).
ffmpeg_lines() {
  tail -n +2 "$1" | awk -F, '{ print $1 "\t" $2 }' | {
    row=0
    while IFS=$'\t' read -r title subtitle; do
      row=$((row + 1))
      filters="drawtext=fontfile=$FONT:text='$title':fontsize=64:fontcolor=0xEAEAEA:box=1:boxcolor=black@0.5:boxborderw=12:x=96:y=h-260"
      filters+=",drawtext=fontfile=$FONT:text='$subtitle':fontsize=44:fontcolor=0xEAEAEA:box=1:boxcolor=black@0.5:boxborderw=10:x=96:y=h-160"
      # shellcheck disable=SC2086
      printf '%q ' ffmpeg -nostdin -v error -y -f lavfi -i "$2" -vf "$filters" $3 "$(printf "$4" "$row")"
      echo
    done
  }
}
run_lines() { "${PIN[@]}" xargs -P "$JOBS" -d '\n' -n 1 sh -c <"$1"; }

ffmpeg_lines "$WORK/lower.csv" "color=c=black@0.0:s=1920x1080:r=30:d=5.1667,format=rgba" \
  "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le" "$WORK/lower-ffmpeg/%04d.mov" >"$WORK/lower-ffmpeg.txt"
echo "ffmpeg:  ${PIN[*]} xargs -P $JOBS, one a row: $(head -1 "$WORK/lower-ffmpeg.txt")   ($(load))"
start=$(date +%s.%N)
run_lines "$WORK/lower-ffmpeg.txt"
lower_f=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
[ "$(ls "$WORK/lower-titlefx" | wc -l)" = "$ROWS" ] && [ "$(ls "$WORK/lower-ffmpeg" | wc -l)" = "$ROWS" ] ||
  { echo "compare_batch: the lower thirds are not all there" >&2; exit 1; }

# Stills: one transparent frame a row.
mkdir -p "$WORK/stills-titlefx" "$WORK/stills-ffmpeg"
STILLS_TITLEFX=("$TITLEFX" batch "$WORK/stills.csv" -o "$WORK/stills-titlefx/{row:04}.png" --style 4 --transparent -q)
echo "titlefx: ${PIN[*]} ${STILLS_TITLEFX[*]}   ($(load))"
measure stills_t stills_kb "${STILLS_TITLEFX[@]}"
ffmpeg_lines "$WORK/stills.csv" "color=c=black@0.0:s=1920x1080,format=rgba" "-frames:v 1" \
  "$WORK/stills-ffmpeg/%04d.png" >"$WORK/stills-ffmpeg.txt"
echo "ffmpeg:  ${PIN[*]} xargs -P $JOBS, one a row: $(head -1 "$WORK/stills-ffmpeg.txt")   ($(load))"
start=$(date +%s.%N)
run_lines "$WORK/stills-ffmpeg.txt"
stills_f=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
[ "$(ls "$WORK/stills-titlefx" | wc -l)" = "$STILLS" ] && [ "$(ls "$WORK/stills-ffmpeg" | wc -l)" = "$STILLS" ] ||
  { echo "compare_batch: the stills are not all there" >&2; exit 1; }

echo
echo "$JOBS cores ($CORES of $(nproc --all)), $(load) at the end"
report "lower thirds" "$lower_t" "$lower_f" "$lower_kb" 3
report "stills" "$stills_t" "$stills_f" "$stills_kb" 20
echo "stills' PNGs: titlefx $(du -sk "$WORK/stills-titlefx" | cut -f1) kB, ffmpeg $(du -sk "$WORK/stills-ffmpeg" | cut -f1) kB"
echo "lower thirds: titlefx $(du -sk "$WORK/lower-titlefx" | cut -f1) kB, ffmpeg $(du -sk "$WORK/lower-ffmpeg" | cut -f1) kB"
