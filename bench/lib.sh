# lib.sh: the side-by-side timing of the bench/compare_*.sh scripts, sourced by them.
#
# The script sets, before it calls these:
#   TIME   GNU time (/usr/bin/time), for the peak resident size
#   WORK   a folder to write the time's report in
#   RUNS   how many times pair runs each command
# and may set PINNED, a command measure runs the timed one under (taskset -c 0-7; empty: none).
# shellcheck shell=bash

# Runs a command once; prints "seconds peak-kB".
measure() {
  local rss="$WORK/rss.txt" start end
  start=$EPOCHREALTIME
  # shellcheck disable=SC2086  # PINNED is a command and its words
  ${PINNED:-} "$TIME" -f %M -o "$rss" "$@" >/dev/null
  end=$EPOCHREALTIME
  echo "$(calc "$end - $start") $(tail -n 1 "$rss")"
}

calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a pair RUNS times alternately, the two commands named by arrays (FFmpeg's first, then
# titlefx's); sets FF_S TF_S (median seconds) and FF_KB TF_KB (median peak).
# shellcheck disable=SC2034  # the figures are the caller's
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

# "met" when the awk condition holds, "MISSED" otherwise.
verdict() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
