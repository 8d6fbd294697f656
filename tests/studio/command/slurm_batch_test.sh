#!/usr/bin/env bash
# A batch across a Slurm job array, on a one-node cluster of this test's own: munged with its own
# key and socket, slurmctld and slurmd with a generated configuration, everything in one
# temporary folder, the daemons stopped by their pid files whatever happens. A 4-task array
# renders a 40-row table with --shard $SLURM_ARRAY_TASK_ID/4; every output must exist once and
# equal the same row rendered by a single `titlefx batch`.
#
# Usage: slurm_batch_test.sh TITLEFX. Exit 77 (skipped) only where the cluster cannot run: the
# daemons run as root here, as on these machines and in CI.
set -euo pipefail

titlefx=${1:?usage: slurm_batch_test.sh TITLEFX}
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a one-node Slurm cluster needs root to run its daemons (SlurmUser=root)"
  exit 77
fi
for tool in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/install-deps.sh installs slurm-wlm and munge)"; exit 1; }
done

dir=$(mktemp -d /tmp/titlefx_slurm.XXXXXX)
chmod 700 "$dir"
mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/logs" "$dir/work/out" "$dir/work/alone"

stop() {
  # Each daemon by its pid file: asked to stop, given ten seconds, then killed.
  for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap stop EXIT

fail() {
  echo "FAIL: $*"
  for log in "$dir"/slurmctld.log "$dir"/slurmd.log "$dir"/logs/*; do
    [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; }
  done
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Two ports nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  fail "no free port found"
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done

head -c 1024 /dev/urandom >"$dir/munge/munge.key"
chmod 400 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.sock" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munge.seed" \
  || fail "munged did not start"
wait_for 10 test -S "$dir/munge/munge.sock" || fail "munged made no socket"

host=$(hostname -s)
cat >"$dir/slurm.conf" <<EOF
ClusterName=titlefxtest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.sock
CredType=cred/munge
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=titlefx Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
: >"$dir/plugstack.conf"
export SLURM_CONF=$dir/slurm.conf
slurmctld -i || fail "slurmctld did not start"
slurmd || fail "slurmd did not start"
wait_for 30 sh -c 'sinfo -h -o %t 2>/dev/null | grep -qx idle' || fail "the node never became idle"

# 40 rows, every style, small and short so that the whole array takes seconds.
cd "$dir/work"
{
  echo "title,subtitle,style"
  for i in $(seq 40); do echo "Speaker $i,\"Talk $i, room $((i % 3))\",$((1 + i % 8))"; done
} >names.csv
settings=(--size 96x54 --speed 0 --hang 0.2 --preset ultrafast)

job=$(sbatch --parsable --array=0-3 --chdir="$dir/work" --output="$dir/logs/task-%a.log" \
  --wrap "'$titlefx' batch names.csv -o 'out/{row:04}.mov' --shard \$SLURM_ARRAY_TASK_ID/4 ${settings[*]}; echo \$? >'$dir/logs/status-'\$SLURM_ARRAY_TASK_ID") \
  || fail "sbatch refused the array"
job=${job%%;*}

# The same rows in one run, while the array runs.
"$titlefx" batch names.csv -o 'alone/{row:04}.mov' "${settings[@]}" -q || fail "the single batch failed"

wait_for 90 sh -c "[ -z \"\$(squeue -h -j $job 2>/dev/null)\" ]" || fail "the array did not finish within 90 s"
for task in 0 1 2 3; do
  [ "$(cat "$dir/logs/status-$task" 2>/dev/null)" = 0 ] || fail "task $task did not finish well"
  grep -q "shard $task/4: 10 rows, 10 done, 0 skipped, 0 failed" "$dir/logs/task-$task.log" \
    || fail "task $task did not render its ten rows"
done

expected=$(for i in $(seq 40); do printf '%04d.mov\n' "$i"; done)
[ "$(ls -A out)" = "$expected" ] || fail "the outputs are not the 40 rows, once each: $(ls -A out | tr '\n' ' ')"
for name in $expected; do
  cmp -s "out/$name" "alone/$name" || fail "out/$name differs from the same row rendered alone"
done
echo "a 4-task Slurm array rendered the 40 rows, each equal to the single batch's"
