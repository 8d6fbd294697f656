#!/usr/bin/env bash
# compare_drawtext.sh: titlefx against FFmpeg's drawtext filter on the same title job, side by
# side in one run.
#
# The job: a 10-second 1920x1080 30 fps H.264 clip with sound (made here from FFmpeg's testsrc2
# and a sine tone); a centred title and subtitle with a drop shadow, fading in over 35 frames,
# holding, and fading out over 35 frames, 150 frames from 3 s on. titlefx draws it with style 2
# at its defaults (which give exactly those fades); FFmpeg with two drawtext filters whose alpha
# expression makes the same fades, enabled over the same span.
#
# Pairs, each run RUNS times, the two commands alternately; the medians are reported:
#   render only, all cores   FFmpeg -f null            titlefx --format null  goal: fps >= 1.5x
#   render only, one thread  -threads 1 -filter_threads 1  --threads 1        goal: fps >= 0.8x
#   over black, render only  FFmpeg's color source     titlefx --over-black  goal: fps >= 3x
#     (and titlefx again through FFmpeg's null muxer, --codec wrapped_avframe)
#   full job to H.264        same preset and CRF, AAC sound                  goal: time <= 1x
#   10-bit 4:2:2 ProRes 422, render only   FFmpeg -f null  titlefx --format null  goal: fps >= 0.9x
#     (the same job over a 10-second 1080p ProRes 422 clip, made here with prores_ks)
# and titlefx's peak resident size on the render-only job over the 10-second clip and over a
# 10-minute clip (the same clip 60 times): under 400 MB, and no more for the long one; and, once
# each, both render-only jobs over the 10-minute clip, where start-up no longer counts.
#
# Usage: bench/compare_drawtext.sh
#   RUNS=5        runs of each command
#   TITLEFX=...   the titlefx command (default: build/default/bin/titlefx)
#   WORK=...      where the clips and outputs go (default: build/bench-media)
#   LONG=0        skip the 10-minute clip
# Pin both tools to the same cores to compare them side by side on a shared machine:
#   taskset -c 0-7 bench/compare_drawtext.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLEFX="${TITLEFX:-$ROOT/build/default/bin/titlefx}"
WORK="${WORK:-$ROOT/build/bench-media}"
RUNS="${RUNS:-5}"
LONG="${LONG:-1}"
TIME=/usr/bin/time

for tool in ffmpeg ffprobe "$TIME" fc-match; do
  command -v "$tool" >/dev/null || { echo "compare_drawtext: $tool is missing (make deps)" >&2; exit 1; }
done
[ -x "$TITLEFX" ] || { echo "compare_drawtext: no titlefx at $TITLEFX (make build)" >&2; exit 1; }
mkdir -p "$WORK"

CLIP="$WORK/clip-10s-1080p30.mp4"
LONGCLIP="$WORK/clip-10min-1080p30.mp4"
if [ ! -s "$CLIP" ]; then
  echo "making $CLIP" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
    -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "$CLIP"
fi
PRORES="$WORK/clip-10s-1080p30-prores422.mov"
if [ ! -s "$PRORES" ]; then
  echo "making $PRORES" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
    -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le "$PRORES"
fi
if [ "$LONG" = 1 ] && [ ! -s "$LONGCLIP" ]; then
  echo "making $LONGCLIP (the 10-second clip 60 times)" >&2
  list="$WORK/long.txt"
  : > "$list"
  for _ in $(seq 60); do echo "file '$CLIP'" >> "$list"; done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -c copy "$LONGCLIP"
fi

FONT="$(fc-match -f '%{file}' sans-serif)"
TITLE="The Title"
SUBTITLE="and its subtitle"
START=3     # seconds: where the title starts on the clip
LENGTH=5    # seconds: 150 frames at 30 fps
FADE="(35/30)"

# drawtext with the title's fades from `t0` for LENGTH seconds.
drawtext() {
  local t0="$1" t1
  t1=$((t0 + LENGTH))
  local alpha="if(lt(t,$t0+$FADE),(t-$t0)/$FADE,if(lt(t,$t1-$FADE),1,($t1-t)/$FADE))"
  local common="fontfile=$FONT:fontsize=84:fontcolor=0xEAEAEA:shadowcolor=black:shadowx=2:shadowy=2"
  common="$common:x=(w-text_w)/2:enable='between(t,$t0,$t1)':alpha='$alpha'"
  echo "drawtext=$common:text='$TITLE':y=h/2-text_h-6,drawtext=$common:text='$SUBTITLE':y=h/2+6"
}
DT="$(drawtext $START)"
DT_BLACK="$(drawtext 0),format=yuv420p"

TF_TITLE=(--title "$TITLE" --subtitle "$SUBTITLE")
FF_RENDER=(ffmpeg -nostdin -v error -i "$CLIP" -vf "$DT" -f null -)
TF_RENDER=("$TITLEFX" render -q --input "$CLIP" --at $START "${TF_TITLE[@]}" --format null -o -)
FF_ONE=(ffmpeg -nostdin -v error -threads 1 -i "$CLIP" -filter_threads 1 -vf "$DT" -threads 1 -f null -)
TF_ONE=("${TF_RENDER[@]}" --threads 1)
FF_BLACK=(ffmpeg -nostdin -v error -f lavfi -i "color=c=black:s=1920x1080:r=30:d=$LENGTH" -vf "$DT_BLACK" -f null -)
TF_BLACK=("$TITLEFX" render -q --over-black --size 1920x1080 --fps 30 "${TF_TITLE[@]}" --format null -o -)
# The same through FFmpeg's null muxer (naming its encoder loads FFmpeg's libraries, as FFmpeg
# itself does at start-up).
TF_BLACK_MUX=("${TF_BLACK[@]}" --codec wrapped_avframe)
FF_FULL=(ffmpeg -nostdin -v error -y -i "$CLIP" -vf "$DT" -c:v libx264 -preset medium -crf 18
         -pix_fmt yuv420p -c:a aac -b:a 192k "$WORK/out-ffmpeg.mp4")
TF_FULL=("$TITLEFX" render -q --input "$CLIP" --at $START "${TF_TITLE[@]}" --crf 18 --preset medium
         -o "$WORK/out-titlefx.mp4")
FF_PRORES=(ffmpeg -nostdin -v error -i "$PRORES" -vf "$DT" -f null -)
TF_PRORES=("$TITLEFX" render -q --input "$PRORES" --at $START "${TF_TITLE[@]}" --format null -o -)
TF_LONG=("$TITLEFX" render -q --input "$LONGCLIP" --at $START "${TF_TITLE[@]}" --format null -o -)
FF_LONG=(ffmpeg -nostdin -v error -i "$LONGCLIP" -vf "$DT" -f null -)

# Runs a command once; prints "seconds peak-kB".
measure() {
  local rss="$WORK/rss.txt" start end
  start=$EPOCHREALTIME
  "$TIME" -f %M -o "$rss" "$@" >/dev/null
  end=$EPOCHREALTIME
  echo "$(calc "$end - $start") $(tail -n 1 "$rss")"
}

calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a pair RUNS times alternately; sets FF_S TF_S (median seconds) and FF_KB TF_KB (median peak).
pair() {
  local -n ff=$1 tf=$2
  local ffs=() tfs=() ffk=() tfk=() r
  for _ in $(seq "$RUNS"); do
    r=($(measure "${ff[@]}")); ffs+=("${r[0]}"); ffk+=("${r[1]}")
    r=($(measure "${tf[@]}")); tfs+=("${r[0]}"); tfk+=("${r[1]}")
  done
  FF_S=$(printf '%s\n' "${ffs[@]}" | median)
  TF_S=$(printf '%s\n' "${tfs[@]}" | median)
  FF_KB=$(printf '%s\n' "${ffk[@]}" | median)
  TF_KB=$(printf '%s\n' "${tfk[@]}" | median)
}

verdict() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo "met"; else echo "MISSED"; fi; }

show() {
  printf '  %s\n' "$(printf '%q ' "$@")"
}

echo "titlefx against FFmpeg's drawtext, 1920x1080 30 fps, $RUNS runs each (medians)"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(ffmpeg -version | head -n 1)"
echo
printf '%-26s %-22s %-22s %-8s %s\n' job FFmpeg titlefx ratio goal

# One row of frames a second from the last pair: label, frames in the job, the least ratio.
fps_row() {
  local ratio
  ratio=$(calc "$FF_S / $TF_S")
  printf '%-26s %-22s %-22s %-8s %s\n' "$1" \
    "$(printf '%.1f fps (%.2f s)' "$(calc "$2 / $FF_S")" "$FF_S")" \
    "$(printf '%.1f fps (%.2f s)' "$(calc "$2 / $TF_S")" "$TF_S")" \
    "$(printf '%.2fx' "$ratio")" ">= ${3}x $(verdict "$ratio >= $3")"
}

pair FF_RENDER TF_RENDER
fps_row "render only, all cores" 300 1.5
RENDER_KB=$TF_KB
FF_RENDER_KB=$FF_KB

pair FF_ONE TF_ONE
fps_row "render only, one thread" 300 0.8

pair FF_BLACK TF_BLACK
fps_row "over black, render only" 150 3

pair FF_BLACK TF_BLACK_MUX
fps_row "  through FFmpeg's muxer" 150 3

pair FF_PRORES TF_PRORES
fps_row "10-bit 4:2:2, render only" 300 0.9
PRORES_KB=$TF_KB
FF_PRORES_KB=$FF_KB

pair FF_FULL TF_FULL
ratio=$(calc "$TF_S / $FF_S")
printf '%-26s %-22s %-22s %-8s %s\n' "full job to H.264" \
  "$(printf '%.2f s' "$FF_S")" "$(printf '%.2f s' "$TF_S")" \
  "$(printf '%.2fx' "$ratio")" "time <= 1x $(verdict "$ratio <= 1")"
FULL_KB=$TF_KB
FF_FULL_KB=$FF_KB

echo
printf 'peak resident size, render only (10 s clip): titlefx %d MB (FFmpeg %d MB); goal < 400 MB: %s\n' \
  $((RENDER_KB / 1024)) $((FF_RENDER_KB / 1024)) "$(verdict "$RENDER_KB < 409600")"
printf 'peak resident size, 10-bit 4:2:2 render only: titlefx %d MB (FFmpeg %d MB); goal < 400 MB: %s\n' \
  $((PRORES_KB / 1024)) $((FF_PRORES_KB / 1024)) "$(verdict "$PRORES_KB < 409600")"
printf 'peak resident size, full job to H.264:        titlefx %d MB (FFmpeg %d MB); libx264 on all cores\n' \
  $((FULL_KB / 1024)) $((FF_FULL_KB / 1024))
if [ "$LONG" = 1 ]; then
  f=($(measure "${FF_LONG[@]}"))
  r=($(measure "${TF_LONG[@]}"))
  printf 'peak resident size, render only (10 min clip): titlefx %d MB; within 10%% of the 10 s clip: %s\n' \
    $((r[1] / 1024)) "$(verdict "${r[1]} <= $RENDER_KB * 1.10")"
  printf 'render only, 10 min clip (one run each):      FFmpeg %.0f fps (%.1f s), titlefx %.0f fps (%.1f s): %.2fx\n' \
    "$(calc "18000 / ${f[0]}")" "${f[0]}" "$(calc "18000 / ${r[0]}")" "${r[0]}" "$(calc "${f[0]} / ${r[0]}")"
fi

echo
echo "commands:"
show_named() {
  local -n cmd=$1
  echo " $1:"
  show "${cmd[@]}"
}
for c in FF_RENDER TF_RENDER FF_ONE TF_ONE FF_BLACK TF_BLACK TF_BLACK_MUX FF_PRORES TF_PRORES FF_FULL TF_FULL; do show_named $c; done
if [ "$LONG" = 1 ]; then show_named FF_LONG; show_named TF_LONG; fi
