#!/usr/bin/env bash
# Writes the seed corpus of the media fuzzer (fuzz/corpus-media/seed-*), with FFmpeg's own
# encoders: tiny clips of every container and codec the tests use, with sound and without, sound
# without video, a stream whose picture size or pixel format changes half way and whose
# timestamps start again, frames far apart or of no duration, a file cut inside a frame. Each
# seed is the 8 bytes of settings the fuzzer reads first (media_fuzzer.cpp) and then the clip.
# Seeds are rewritten only when their bytes change, so rerunning this leaves git quiet (FFmpeg's
# encoders are deterministic at one thread).
#
#   fuzz/make_media_seeds.sh [DIR]     (default: fuzz/corpus-media beside this script)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/corpus-media}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -loglevel error -y -threads 1 "$@"; }
# Pictures and a tone, half a second of each, small.
pictures() { echo -f lavfi -i "testsrc2=size=$1:rate=${2:-10}:duration=${3:-0.5}"; }
tone() { echo -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=${1:-0.5}"; }
deterministic=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)

# seed NAME HEADER CLIP: HEADER is 16 hex digits (the settings bytes), CLIP a file in $work.
seed() {
  local name=$1 header=$2 clip=$work/$3 file=$out/seed-$1
  {
    printf '%s' "$header" | sed 's/../\\x&/g' | xargs -0 printf
    cat "$clip"
  } >"$work/seed"
  if ! cmp -s "$work/seed" "$file" 2>/dev/null; then
    cp "$work/seed" "$file"
    echo "wrote $file ($(stat -c %s "$file") bytes)"
  fi
}

cd "$work"
# shellcheck disable=SC2046
{
  ff $(pictures 32x24) $(tone) -c:v libx264 -preset ultrafast -g 4 -bf 2 -pix_fmt yuv420p \
    -c:a aac -b:a 16k "${deterministic[@]}" -shortest h264-aac.mp4
  ff -i h264-aac.mp4 -c copy -movflags +faststart "${deterministic[@]}" faststart.mp4
  ff $(pictures 32x24) -c:v libx264 -preset ultrafast -pix_fmt yuv420p "${deterministic[@]}" silent.mov
  ff $(pictures 32x24 30000/1001) $(tone) -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -b:a 16k "${deterministic[@]}" -shortest ntsc.mkv
  ff $(pictures 32x24) $(tone) -c:v mpeg4 -c:a pcm_s16le "${deterministic[@]}" -shortest mpeg4.avi
  ff $(pictures 32x24) $(tone) -c:v ffv1 -pix_fmt yuv444p -c:a flac "${deterministic[@]}" -shortest ffv1-444.mkv
  ff $(pictures 16x16 10 0.3) $(tone 0.3) -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le \
    "${deterministic[@]}" -shortest raw.nut
  ff $(pictures 33x17) -c:v ffv1 "${deterministic[@]}" odd.mkv
  ff $(tone 1) -c:a aac -b:a 16k "${deterministic[@]}" sound-only.m4a
  ff $(pictures 32x24) -c:v libx264 -preset ultrafast -pix_fmt yuv444p "${deterministic[@]}" h264-444.mp4
  # Long enough for a title placed late to start with a seek.
  ff $(pictures 32x24 10 4) $(tone 4) -c:v libx264 -preset ultrafast -g 5 -bf 2 -pix_fmt yuv420p \
    -c:a aac -b:a 16k "${deterministic[@]}" -shortest four-seconds.mp4
  ff -i four-seconds.mp4 -c copy "${deterministic[@]}" four-seconds.mkv
  # Timestamps far apart and growing apart: frames of very different durations.
  ff $(pictures 32x24) -vf "setpts=N*N/(10*TB)" -fps_mode passthrough -c:v ffv1 "${deterministic[@]}" gaps.mkv
  # Every timestamp twice: frames of no duration.
  ff $(pictures 32x24 10 0.8) -vf "setpts=floor(N/2)/(10*TB)" -fps_mode passthrough -c:v ffv1 \
    "${deterministic[@]}" repeats.mkv
  # Two transport streams end to end: the size changes and the clock starts again.
  ff $(pictures 32x24) $(tone) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k \
    "${deterministic[@]}" -shortest a.ts
  ff $(pictures 48x32) $(tone) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k \
    "${deterministic[@]}" -shortest b.ts
  ff $(pictures 32x24) $(tone) -c:v libx264 -preset ultrafast -pix_fmt yuv444p -c:a aac -b:a 16k \
    "${deterministic[@]}" -shortest c.ts
}
cat a.ts b.ts >joined.ts
cat b.ts a.ts >shrinks.ts
cat a.ts c.ts >pixel-format.ts
# Cut inside a frame, index first.
head -c "$(($(stat -c %s faststart.mp4) * 7 / 10))" faststart.mp4 >cut.mp4

# Header bytes: style, flags, size, rate, at, sliders, pairs and encoder, reserved.
seed mp4-h264-aac            0100000000000000 h264-aac.mp4
seed mp4-only-effect-at      0615030002000100 h264-aac.mp4
seed mp4-over-black-x264     0302010000008000 h264-aac.mp4
seed mp4-two-threads-rate    044c02020a114100 h264-aac.mp4
seed mp4-faststart           0540000000000200 faststart.mp4
seed mov-silent              0700000000000000 silent.mov
seed mkv-ntsc-aac            0804000100000000 ntsc.mkv
seed avi-mpeg4-pcm           0188040003000000 mpeg4.avi
seed mkv-ffv1-444-flac       0208000000004000 ffv1-444.mkv
seed nut-rawvideo-pcm        0300000000000000 raw.nut
seed mkv-odd-size            0400000000000000 odd.mkv
seed m4a-sound-only          0500000000000000 sound-only.m4a
seed mp4-h264-444            0608050000000000 h264-444.mp4
seed mp4-seek-to-frame-30    011100001e000000 four-seconds.mp4
seed mkv-seek-to-2-6-seconds 063100001a000100 four-seconds.mkv
seed mkv-frames-far-apart    07c4000300000000 gaps.mkv
seed mkv-timestamps-repeat   0300000000000000 repeats.mkv
seed ts-size-and-clock-jump  0800000000000000 joined.ts
seed ts-size-shrinks         0540000000000000 shrinks.ts
seed ts-pixel-format-change  0200000000000000 pixel-format.ts
seed mp4-cut-inside-a-frame  0100000000000000 cut.mp4
