#!/bin/bash
# The shipped cluster scripts on a real single-node Slurm cluster.
#
#   tests/cluster/slurm_cluster_test.sh QUORVANE_RENDER REPO_DIR
#
# Starts munged, slurmctld and slurmd on this machine with a configuration
# generated in a temporary folder (its own munge key and socket, its own
# ports on 127.0.0.1, no systemd), submits cluster/submit_print.sh,
# submit_movie.sh and submit_atlas.sh with small sizes, waits for their
# last jobs (bounded), and checks that the print, the movie and the atlas
# are byte for byte what one process makes. The daemons it started are
# stopped by their process ids when it ends, whatever the outcome.
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or Slurm or munge
# missing). With CI=true nothing is skipped: what would skip fails.
set -uo pipefail

render=${1:?the quorvane-render binary}
repo=${2:?the repository}
SKIPPED=77
WAIT_SECONDS=${SLURM_TEST_WAIT_SECONDS:-600}  # for all jobs together

start=$(date +%s.%N)
elapsed() { awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
say() { echo "slurm test [$(elapsed) s]: $*"; }

skip() {
    if [ "${CI:-}" = true ]; then
        echo "slurm test FAILED: $* (in CI this test must run)"
        exit 1
    fi
    echo "slurm test SKIPPED: $*"
    exit $SKIPPED
}

[ "$(id -u)" -eq 0 ] || skip "starting munged, slurmctld and slurmd as this test does needs root"
for program in munged slurmctld slurmd sbatch squeue scontrol sinfo python3; do
    command -v "$program" >/dev/null || skip "$program is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done

tmp=$(mktemp -d /tmp/quorvane-slurm-XXXXXX)
chmod 0755 "$tmp"
pids=()
failed=0

show_logs() {
    for log in "$tmp"/munged.log "$tmp"/slurmctld.log "$tmp"/slurmd.log "$tmp"/jobs/*.out; do
        [ -f "$log" ] || continue
        echo "----- $log (last lines)"
        tail -n 25 "$log"
    done
}

# Stops what this test started, by process id: a polite request, a few
# seconds to go, then the end.
stop_daemons() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for _ in $(seq 1 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ $alive -eq 0 ] && break
        sleep 0.2
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}

finish() {
    local status=$?
    [ $failed -ne 0 ] && status=1
    [ $status -ne 0 ] && show_logs
    stop_daemons
    rm -rf "$tmp"
    say "daemons stopped; $([ $status -eq 0 ] && echo passed || echo FAILED)"
    exit $status
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
    echo "slurm test FAILED: $*"
    failed=1
    exit 1
}

# Three free ports on the loopback interface.
read -r ctld_port slurmd_port _ < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
EOF
)
host=$(hostname -s)
cpus=$(nproc)

# munge: its own key, socket, pid, seed and log files.
mkdir -m 0700 "$tmp/munge"
head -c 1024 /dev/urandom > "$tmp/munge/munge.key"
chmod 0400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
    --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" --log-file="$tmp/munged.log" \
    >>"$tmp/munged.log" 2>&1 &
pids+=($!)

mkdir -p "$tmp/state" "$tmp/spool" "$tmp/jobs"
export SLURM_CONF="$tmp/slurm.conf"
cat > "$SLURM_CONF" <<EOF
ClusterName=quorvanetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=quorvane Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

for _ in $(seq 1 50); do [ -S "$socket" ] && break; sleep 0.2; done
[ -S "$socket" ] || fail "munged did not open its socket $socket"

slurmctld -D -i -f "$SLURM_CONF" >>"$tmp/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >>"$tmp/slurmd.log" 2>&1 &
pids+=($!)

up=0
for _ in $(seq 1 120); do
    state=$(sinfo -h -n "$host" -o %t 2>/dev/null)
    case "$state" in idle* | mix* | alloc*) up=1; break ;; esac
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a daemon (pid $pid) ended at start"; done
    sleep 0.5
done
[ $up -eq 1 ] || fail "the node did not come up (sinfo says \"${state:-nothing}\")"
say "munged, slurmctld and slurmd up (pids ${pids[*]}), node $host idle with $cpus CPUs"

# The jobs, small. Every submit script prints its last job's id.
export QUORVANE_RENDER="$render"
out="$tmp/out"
mkdir -p "$out"
cd "$tmp/jobs" || fail "cannot enter $tmp/jobs"
print_job=$(VIEW=62.9@1,2,7,8 SIZE=1200 SUPERSAMPLE=2 PARTS=3 WORK="$out/parts" OUT="$out/print.png" \
    bash "$repo/cluster/submit_print.sh" --output="$tmp/jobs/%x-%A_%a.out") || fail "submit_print.sh failed"
movie_job=$(VIEW=62.9@4,4,5,5 SIZE=96 FRAMES=7 PER_TASK=3 WORK="$out/frames" OUT="$out/movie.mp4" \
    bash "$repo/cluster/submit_movie.sh" --output="$tmp/jobs/%x-%A_%a.out") || fail "submit_movie.sh failed"
atlas_job=$(FIRST=10000 END=10013 PER_TASK=5 THUMBS=32 OUT="$out/atlas" \
    bash "$repo/cluster/submit_atlas.sh" --output="$tmp/jobs/%x-%A_%a.out") || fail "submit_atlas.sh failed"
# The atlas's web site from an atlas made here, in 3 blocks.
"$render" --seeds 10000:10013 -o "$tmp/site-atlas/" || fail "the site's atlas"
site_job=$(ATLAS="$tmp/site-atlas" BLOCKS=3 LEVELS=1 OUT="$out/site" \
    bash "$repo/cluster/submit_site.sh" --output="$tmp/jobs/%x-%A_%a.out") || fail "submit_site.sh failed"
say "submitted: print join $print_job, movie join $movie_job, atlas merge $atlas_job, site merge $site_job"

# Meanwhile, the same work in one process each.
mkdir -p "$tmp/one"
"$render" --view 62.9@1,2,7,8 --size 1200 --supersample 2 -o "$tmp/one/print.png" || fail "one-process print"
"$render" --view 62.9@4,4,5,5 --size 96 --movie "$tmp/one/movie.mp4" --frames 7 || fail "one-process movie"
"$render" --seeds 10000:10013 --thumbs 32 -o "$tmp/one/atlas/" || fail "one-process atlas"
"$render" --site "$tmp/site-atlas" --levels 1 -o "$tmp/one/site/" || fail "one-process site"

deadline=$(( $(date +%s) + WAIT_SECONDS ))
while [ -n "$(squeue -h -j "$print_job,$movie_job,$atlas_job,$site_job" -o %i 2>/dev/null)" ]; do
    [ "$(date +%s)" -lt $deadline ] || fail "the jobs did not finish within $WAIT_SECONDS s: $(squeue -h 2>&1 | head -5)"
    sleep 1
done
for job in "$print_job" "$movie_job" "$atlas_job" "$site_job"; do
    state=$(scontrol show job "$job" 2>/dev/null | grep -o 'JobState=[A-Z_]*')
    [ "$state" = JobState=COMPLETED ] || fail "job $job ended as ${state:-unknown}"
done
say "every job completed"

cmp "$tmp/one/print.png" "$out/print.png" || fail "the print joined from 3 parts differs from one process's"
cmp "$tmp/one/movie.mp4" "$out/movie.mp4" || fail "the movie joined from 3 frame tasks differs from one process's"
cmp "$tmp/one/atlas/seeds_0010000-0010013.csv" "$out/atlas/atlas.csv" ||
    fail "the atlas merged from 3 shards differs from one process's"
diff -r "$tmp/one/atlas/thumbs" "$out/atlas/thumbs" >/dev/null || fail "the atlas's thumbnails differ"
[ "$(ls "$out/atlas/thumbs" | wc -l)" -eq 13 ] || fail "the atlas did not make 13 thumbnails"
[ "$(ls "$out/parts" | wc -l)" -eq 3 ] || fail "the print was not made in 3 parts"
diff -r "$tmp/one/site" "$out/site" >/dev/null || fail "the site made in 3 blocks differs from one process's"
grep -q "rendered" "$tmp/jobs/quorvane-site-merge-"*.out 2>/dev/null &&
    ! grep -q "rendered 0" "$tmp/jobs/quorvane-site-merge-"*.out && fail "the site's merge rendered pictures again"
say "print, movie, atlas and site are byte for byte those of one process"
