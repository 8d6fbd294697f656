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
#
# Partial re-encoding (with the 10-minute clip), once each, every command pinned alike (PIN):
#   a 5-second title at 4:00 to MP4: titlefx (which re-encodes only the groups of pictures the
#   title touches and copies the rest) against FFmpeg's drawtext re-encoding the whole clip
#   (-c:v libx264 -preset medium -crf 18 -c:a copy), goal: time 25x shorter; and against the
#   floor measured in the same run: ffmpeg -c copy of the whole clip plus libx264 encoding just
#   the span between the key frame at or before 4:00 and the first one after the title's end,
#   goal: within 1.3x; titlefx's peak resident size under 400 MB and no more than on the
#   10-second clip (+10%);
#   the whole clip re-encoded (--reencode), render only: against drawtext on the 10-second and
#   the 10-minute clip (goal >= 1x) and against FFmpeg's decoding-only rate (ffmpeg -i CLIP -f
#   null -) on the 10-minute clip (goal >= 0.95x), peak resident size under 400 MB.
#
# Usage: bench/compare_drawtext.sh
#   RUNS=5        runs of each command
#   TITLEFX=...   the titlefx command (default: build/default/bin/titlefx)
#   WORK=...      where the clips and outputs go (default: build/bench-media)
#   LONG=0        skip the 10-minute clip (and with it the partial re-encoding)
#   PAIRS=0       skip the pairs above (the render-only, one-thread, over-black and H.264 jobs)
#   PARTIAL=0     skip the partial and whole re-encoding comparisons
#   FFMPEG_ONLY=1 in those comparisons, run FFmpeg's side and the floor only
#   PIN=...       how those comparisons pin every command (default: taskset -c 0-7; PIN= for none)
# Pin both tools to the same cores to compare them side by side on a shared machine:
#   taskset -c 0-7 bench/compare_drawtext.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLEFX="${TITLEFX:-$ROOT/build/default/bin/titlefx}"
WORK="${WORK:-$ROOT/build/bench-media}"
RUNS="${RUNS:-5}"
LONG="${LONG:-1}"
PAIRS="${PAIRS:-1}"
PARTIAL="${PARTIAL:-1}"
FFMPEG_ONLY="${FFMPEG_ONLY:-0}"
PIN="${PIN-taskset -c 0-7}"
TIME=/usr/bin/time

for tool in ffmpeg ffprobe "$TIME" fc-match; do
  command -v "$tool" >/dev/null || { echo "compare_drawtext: $tool is missing (make deps)" >&2; exit 1; }
done
[ "$FFMPEG_ONLY" = 1 ] || [ -x "$TITLEFX" ] || { echo "compare_drawtext: no titlefx at $TITLEFX (make build)" >&2; exit 1; }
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

# The timing: measure, pair, calc, median, verdict (measure pinned as PINNED says: the pairs run
# unpinned).
PINNED=""
. "$ROOT/bench/lib.sh"

show() {
  printf '  %s\n' "$(printf '%q ' "$@")"
}

echo "titlefx against FFmpeg's drawtext, 1920x1080 30 fps"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(ffmpeg -version | head -n 1)"
if [ "$PAIRS" = 1 ]; then
echo
echo "$RUNS runs each (medians)"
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
fi  # PAIRS

show_named() {
  local -n cmd=$1
  echo " $1:"
  show "${cmd[@]}"
}
if [ "$PAIRS" = 1 ]; then
  echo
  echo "commands:"
  for c in FF_RENDER TF_RENDER FF_ONE TF_ONE FF_BLACK TF_BLACK TF_BLACK_MUX FF_PRORES TF_PRORES FF_FULL TF_FULL; do show_named $c; done
  if [ "$LONG" = 1 ]; then show_named FF_LONG; show_named TF_LONG; fi
fi

# Partial and whole re-encoding over the 10-minute clip, every command pinned alike.
if [ "$PARTIAL" = 1 ] && [ "$LONG" = 1 ]; then
  PINNED="$PIN"
  AT=240        # the title at 4:00, for LENGTH seconds
  # The clip's key frames near the title, from its packets (no decoding), in seconds from its first
  # picture (its start time), as --at counts.
  T0="$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$LONGCLIP")"
  keys="$(ffprobe -v error -select_streams v:0 -read_intervals "$((AT - 30))%$((AT + LENGTH + 30))" \
          -show_entries packet=pts_time,flags -of csv=p=0 "$LONGCLIP" |
          awk -F, -v t0="$T0" '$2 ~ /K/ { printf "%.6f\n", $1 - t0 }' | sort -g)"
  # The span re-encoded: from the last key frame at or before the title's first frame to the
  # first one after its last frame (LENGTH * 30 frames at 30 fps).
  SPAN_FROM="$(echo "$keys" | awk -v t=$AT '$1 <= t + 0.001 { k = $1 } END { print k }')"
  SPAN_TO="$(echo "$keys" | awk -v t=$((AT + LENGTH)) '$1 > t - 1 / 30 + 0.001 { print $1; exit }')"
  [ -n "$SPAN_FROM" ] && [ -n "$SPAN_TO" ] || { echo "compare_drawtext: no key frames around $AT s" >&2; exit 1; }
  SPAN_FRAMES=$(calc "int(($SPAN_TO - $SPAN_FROM) * 30 + 0.5)")

  FF_PART=(ffmpeg -nostdin -v error -y -i "$LONGCLIP" -vf "$(drawtext $AT)" -c:v libx264 -preset medium -crf 18
           -pix_fmt yuv420p -c:a copy "$WORK/out-ffmpeg-partial.mp4")
  FLOOR_COPY=(ffmpeg -nostdin -v error -y -i "$LONGCLIP" -map 0 -c copy "$WORK/out-floor-copy.mp4")
  FLOOR_SPAN=(ffmpeg -nostdin -v error -y -ss "$SPAN_FROM" -i "$LONGCLIP" -frames:v "$SPAN_FRAMES" -an -c:v libx264
              -preset medium -crf 18 -pix_fmt yuv420p "$WORK/out-floor-span.mp4")
  TF_PART=("$TITLEFX" render -q --input "$LONGCLIP" --at $AT "${TF_TITLE[@]}" -o "$WORK/out-titlefx-partial.mp4")
  TF_PART_SHORT=("$TITLEFX" render -q --input "$CLIP" --at $START "${TF_TITLE[@]}" -o "$WORK/out-titlefx-partial-10s.mp4")
  FF_DECODE=(ffmpeg -nostdin -v error -i "$LONGCLIP" -f null -)
  TF_RE=("${TF_RENDER[@]}" --reencode)
  TF_LONG_RE=("${TF_LONG[@]}" --reencode)

  echo
  echo "partial re-encoding: a ${LENGTH}-second title at $AT s on the 10-minute clip, to MP4; one run each, pinned: ${PIN:-no pinning}"
  echo "machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "span: key frame at $SPAN_FROM s to the key frame at $SPAN_TO s from the first picture ($SPAN_FRAMES frames)"
  f=($(measure "${FF_PART[@]}"))
  c=($(measure "${FLOOR_COPY[@]}"))
  e=($(measure "${FLOOR_SPAN[@]}"))
  encoded=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$WORK/out-floor-span.mp4")
  FLOOR_S=$(calc "${c[0]} + ${e[0]}")
  printf '  FFmpeg drawtext, whole clip re-encoded: %.1f s, peak %d MB\n' "${f[0]}" $((f[1] / 1024))
  printf '  floor: -c copy %.2f s (peak %d MB) + libx264 on the span (%s frames) %.2f s (peak %d MB) = %.2f s\n' \
    "${c[0]}" $((c[1] / 1024)) "$encoded" "${e[0]}" $((e[1] / 1024)) "$FLOOR_S"
  printf '  FFmpeg drawtext against the floor: %.1fx\n' "$(calc "${f[0]} / $FLOOR_S")"
  # What titlefx's check of the joins costs on top (its own benchmark, the clip as its output).
  CHECK_BENCH="$(dirname "$TITLEFX")/titlefx_splice_check_bench"
  if [ -x "$CHECK_BENCH" ]; then
    printf '  the check of the joins alone: %s\n' "$(TITLEFX_BENCH_MEDIA="$WORK" $PIN "$CHECK_BENCH" \
      --benchmark_filter=ten_minutes --benchmark_repetitions=1 2>/dev/null | awk '/BM_CheckSplices/ { print $2, $3, $NF }')"
  fi
  if [ "$FFMPEG_ONLY" != 1 ]; then
    t=($(measure "${TF_PART[@]}"))
    s=($(measure "${TF_PART_SHORT[@]}"))
    printf '  titlefx: %.2f s, peak %d MB (10-second clip: peak %d MB)\n' "${t[0]}" $((t[1] / 1024)) $((s[1] / 1024))
    printf '  FFmpeg / titlefx: %.1fx, goal >= 25x: %s\n' "$(calc "${f[0]} / ${t[0]}")" "$(verdict "${f[0]} / ${t[0]} >= 25")"
    printf '  titlefx / floor:  %.2fx, goal <= 1.3x: %s\n' "$(calc "${t[0]} / $FLOOR_S")" "$(verdict "${t[0]} / $FLOOR_S <= 1.3")"
    printf '  peak resident size: goal < 400 MB: %s; flat (within 10%% of the 10-second clip): %s\n' \
      "$(verdict "${t[1]} < 409600")" "$(verdict "${t[1]} <= ${s[1]} * 1.10")"
  fi

  echo
  echo "the whole clip re-encoded (--reencode), render only; one run each, pinned: ${PIN:-no pinning}"
  echo "machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  f10=($(measure "${FF_RENDER[@]}"))
  f600=($(measure "${FF_LONG[@]}"))
  d=($(measure "${FF_DECODE[@]}"))
  printf '  FFmpeg drawtext, 10 s clip:  %.1f fps (%.2f s, peak %d MB)\n' "$(calc "300 / ${f10[0]}")" "${f10[0]}" $((f10[1] / 1024))
  printf '  FFmpeg drawtext, 10 min clip: %.1f fps (%.1f s, peak %d MB)\n' "$(calc "18000 / ${f600[0]}")" "${f600[0]}" $((f600[1] / 1024))
  printf '  FFmpeg decoding only, 10 min clip: %.1f fps (%.1f s, peak %d MB)\n' "$(calc "18000 / ${d[0]}")" "${d[0]}" $((d[1] / 1024))
  if [ "$FFMPEG_ONLY" != 1 ]; then
    t10=($(measure "${TF_RE[@]}"))
    t600=($(measure "${TF_LONG_RE[@]}"))
    printf '  titlefx, 10 s clip:  %.1f fps (%.2f s, peak %d MB): %.2fx drawtext, goal >= 1x: %s\n' \
      "$(calc "300 / ${t10[0]}")" "${t10[0]}" $((t10[1] / 1024)) "$(calc "${f10[0]} / ${t10[0]}")" \
      "$(verdict "${f10[0]} / ${t10[0]} >= 1")"
    printf '  titlefx, 10 min clip: %.1f fps (%.1f s, peak %d MB): %.2fx drawtext, goal >= 1x: %s\n' \
      "$(calc "18000 / ${t600[0]}")" "${t600[0]}" $((t600[1] / 1024)) "$(calc "${f600[0]} / ${t600[0]}")" \
      "$(verdict "${f600[0]} / ${t600[0]} >= 1")"
    printf '  titlefx against decoding only: %.2fx, goal >= 0.95x: %s; peak < 400 MB: %s\n' \
      "$(calc "${d[0]} / ${t600[0]}")" "$(verdict "${d[0]} / ${t600[0]} >= 0.95")" "$(verdict "${t600[1]} < 409600")"
  fi
  echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"

  echo
  echo "commands (each run as: ${PIN:+$PIN }$TIME -f %M COMMAND):"
  for c in FF_PART FLOOR_COPY FLOOR_SPAN TF_PART TF_PART_SHORT FF_RENDER FF_LONG FF_DECODE TF_RE TF_LONG_RE; do
    show_named $c
  done
fi
