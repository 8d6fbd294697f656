#!/usr/bin/env bash
# compare_many_titles.sh: many titles on one clip, titlefx against FFmpeg, side by side in one run.
#
# The clip: 10 minutes of 1920x1080 30 fps H.264 with sound (FFmpeg's testsrc2 and a sine tone,
# shared with compare_drawtext.sh). Two jobs, each to MP4 with the same encoder settings (libx264
# at PRESET and CRF 18, AAC sound), the whole clip re-encoded:
#   ten titles   titlefx: a project file listing ten 5-second titles, one a minute (style 2, a
#                centred title with its fades); FFmpeg: ten chained drawtext filters, one a
#                title, each with its enable= span and an alpha= expression for the same fades.
#                Goal: titlefx at least 10x faster.
#   100 cues     titlefx: --subtitles on a 100-cue SRT (lower thirds fitted to each cue); FFmpeg:
#                the subtitles filter (libass) burning the same file. Goal: titlefx no slower.
# and the peak resident size of each (goal: under 400 MB). Each command runs RUNS times, the two
# alternately; the medians are reported, with the command lines.
#
# Usage: bench/compare_many_titles.sh
#   RUNS=1  PRESET=medium  TITLEFX=build/default/bin/titlefx  WORK=build/bench-media
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TITLEFX="${TITLEFX:-$ROOT/build/default/bin/titlefx}"
WORK="${WORK:-$ROOT/build/bench-media}"
RUNS="${RUNS:-1}"
PRESET="${PRESET:-medium}"
TIME=/usr/bin/time

for tool in ffmpeg "$TIME" fc-match; do
  command -v "$tool" >/dev/null || { echo "compare_many_titles: $tool is missing (make deps)" >&2; exit 1; }
done
[ -x "$TITLEFX" ] || { echo "compare_many_titles: no titlefx at $TITLEFX (make build)" >&2; exit 1; }
mkdir -p "$WORK"

CLIP="$WORK/clip-10s-1080p30.mp4"
LONGCLIP="$WORK/clip-10min-1080p30.mp4"
if [ ! -s "$CLIP" ]; then
  echo "making $CLIP" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
    -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "$CLIP"
fi
if [ ! -s "$LONGCLIP" ]; then
  echo "making $LONGCLIP (the 10-second clip 60 times)" >&2
  list="$WORK/long.txt"
  : > "$list"
  for _ in $(seq 60); do echo "file '$CLIP'" >> "$list"; done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -c copy "$LONGCLIP"
fi

FONT="$(fc-match -f '%{file}' sans-serif)"
FADE="(35/30)"
LENGTH=5

# Ten titles, one a minute from 0:20: the project file and the drawtext chain.
PROJECT="$WORK/ten-titles.json"
DT=""
{
  echo "{\"input\": \"$LONGCLIP\", \"style\": 2, \"crf\": 18, \"preset\": \"$PRESET\", \"titles\": ["
  for i in $(seq 0 9); do
    t0=$((20 + 60 * i)); t1=$((t0 + LENGTH))
    echo "  {\"title\": \"Title $i\", \"subtitle\": \"\", \"at\": $t0}$([ "$i" -lt 9 ] && echo ,)"
    alpha="if(lt(t,$t0+$FADE),(t-$t0)/$FADE,if(lt(t,$t1-$FADE),1,($t1-t)/$FADE))"
    DT="$DT${DT:+,}drawtext=fontfile=$FONT:fontsize=84:fontcolor=0xEAEAEA:shadowcolor=black:shadowx=2:shadowy=2"
    DT="$DT:x=(w-text_w)/2:y=(h-text_h)/2:text='Title $i':enable='between(t,$t0,$t1)':alpha='$alpha'"
  done
  echo "]}"
} > "$PROJECT"

# A hundred cues of 2.5 s, one every 6 s.
SRT="$WORK/hundred-cues.srt"
{
  for i in $(seq 0 99); do
    s=$((i * 6)); e_ms=$((s * 1000 + 2500))
    printf '%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,%03d\nSpeaker %d\nline %d of the talk\n\n' $((i + 1)) \
      $((s / 3600)) $((s / 60 % 60)) $((s % 60)) $((e_ms / 3600000)) $((e_ms / 60000 % 60)) $((e_ms / 1000 % 60)) \
      $((e_ms % 1000)) $((i % 7)) "$i"
  done
} > "$SRT"

ENC=(-c:v libx264 -preset "$PRESET" -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k)
FF_TEN=(ffmpeg -nostdin -v error -y -i "$LONGCLIP" -vf "$DT" "${ENC[@]}" "$WORK/ten-ffmpeg.mp4")
TF_TEN=("$TITLEFX" render -q --project "$PROJECT" -o "$WORK/ten-titlefx.mp4")
FF_SRT=(ffmpeg -nostdin -v error -y -i "$LONGCLIP" -vf "subtitles=$SRT" "${ENC[@]}" "$WORK/srt-ffmpeg.mp4")
TF_SRT=("$TITLEFX" render -q --input "$LONGCLIP" --subtitles "$SRT" --crf 18 --preset "$PRESET"
        -o "$WORK/srt-titlefx.mp4")

# The timing: measure, pair, calc, median, verdict.
. "$ROOT/bench/lib.sh"
row() {
  printf '%-22s %-20s %-20s %-8s %-22s %s\n' "$1" "$(printf '%.1f s %d MB' "$FF_S" $((FF_KB / 1024)))" \
    "$(printf '%.1f s %d MB' "$TF_S" $((TF_KB / 1024)))" "$(printf '%.2fx' "$(calc "$FF_S / $TF_S")")" \
    "$2 $(verdict "$FF_S / $TF_S >= $3")" "rss < 400 MB $(verdict "$TF_KB < 409600")"
}

echo "many titles on the 10-minute 1920x1080 30 fps clip to MP4 (libx264 $PRESET, CRF 18), $RUNS run(s) each"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(ffmpeg -version | head -n 1)"
printf '%-22s %-20s %-20s %-8s %-22s %s\n' job FFmpeg titlefx speed-up goal memory
pair FF_TEN TF_TEN
row "ten titles" ">= 10x" 10
pair FF_SRT TF_SRT
row "100-cue SRT" ">= 1x" 1
echo
echo "commands:"
show_named() {
  local -n cmd=$1
  echo " $1:"
  printf '  %s\n' "$(printf '%q ' "${cmd[@]}")"
}
for c in FF_TEN TF_TEN FF_SRT TF_SRT; do show_named $c; done
