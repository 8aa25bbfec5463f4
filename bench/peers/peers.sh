#!/usr/bin/env bash
# Side by side: the processor time the engine takes to play the benchmark
# patches R1, R2 and R2E at 64 voices, against Pure Data, SuperCollider's
# scsynth and the hand-written voice loop (hand_limit) doing the same work.
# Each run is a whole process, timed by its user + system time once it has
# finished; nothing writes a sound file. See README.md in this folder.
#
#   bench/peers/peers.sh [--runs N] [--voices V] [--seconds S] [--build DIR] [--install]
#
# --runs: rounds, each playing every patch once on every player in turn
# (default 5); the table shows the medians. --build: the configured build
# folder (default build/release). --install: install Pd and scsynth with
# apt-get first (they are benchmark tools only, not the program's).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs=5
voices=64
seconds=60
build="$root/build/release"
install=0

usage() {
  sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage; runs="$2"; shift 2 ;;
    # An instrument has at most 64 voices.
    --voices) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ && "$2" -le 64 ]] || usage; voices="$2"; shift 2 ;;
    --seconds) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage; seconds="$2"; shift 2 ;;
    --build) [[ $# -ge 2 ]] || usage; build="$(cd "$2" && pwd)"; shift 2 ;;
    --install) install=1; shift ;;
    *) usage ;;
  esac
done

if [[ $install -eq 1 ]]; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get install -y puredata-core supercollider-server
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "peers.sh: $build is not a configured build folder; run: cmake --preset release" >&2
  exit 1
fi
targets=(engine_bench hand_limit)
[[ "$(uname -m)" != x86_64 ]] || targets+=(hand_limit_v3)
cmake --build "$build" -j4 --target "${targets[@]}" >/dev/null

bin="$build/bin"
players=(quorvex)
have_pd=0 have_sc=0
if command -v pd >/dev/null; then have_pd=1; players+=(pd); else
  echo "peers.sh: Pure Data is not installed: apt-get install -y puredata-core (or pass --install); its column stays empty" >&2
fi
if command -v scsynth >/dev/null; then have_sc=1; players+=(scsynth); else
  echo "peers.sh: scsynth is not installed: apt-get install -y supercollider-server (or pass --install); its column stays empty" >&2
fi
players+=(hand)
[[ -x "$bin/hand_limit_v3" ]] && players+=(hand_v3)

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qv-peers.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
patches=(R1 R2 R2E)

python3 "$here/tone.py" "$scratch/tone.wav"
for p in "${patches[@]}"; do
  [[ $have_pd -eq 0 ]] || python3 "$here/pd_patch.py" "$p" "$voices" "$seconds" "$scratch/tone.wav" "$scratch/$p.pd"
  [[ $have_sc -eq 0 ]] || python3 "$here/sc_score.py" "$p" "$voices" "$seconds" "$scratch/tone.wav" "$scratch/$p.osc"
done

# Every player reads the samplers' tone from tone.wav: computing it (sine
# sums, some 30 ms) is work only some of them would do otherwise.
# Seconds of sound each player computes. engine_bench --only --plain plays the
# patch once, after 0.5 s of warm-up, and like the peers measures nothing
# while it plays (its measured runs read the clocks at every block).
quorvex_sound="$(python3 -c "s=$seconds; print(0.5 + s)")"

run() { # player patch -> "cpu sound" on stdout
  local player="$1" p="$2" log="$scratch/log" sound="$seconds"
  local -a cmd
  case "$player" in
    quorvex) cmd=("$bin/engine_bench" --only "$p" --voices "$voices" --seconds "$seconds" --plain --sound "$scratch/tone.wav"); sound="$quorvex_sound" ;;
    pd) cmd=(pd -nogui -nosound -noprefs -batch -r 44100 "$scratch/$p.pd") ;;
    scsynth) cmd=(env "SC_SYNTHDEF_PATH=$scratch" scsynth -o 2 -N "$scratch/$p.osc" _ /dev/null 44100 WAV float) ;;
    hand) cmd=("$bin/hand_limit" --only "$p" --voices "$voices" --seconds "$seconds" --sound "$scratch/tone.wav") ;;
    hand_v3) cmd=("$bin/hand_limit_v3" --only "$p" --voices "$voices" --seconds "$seconds" --sound "$scratch/tone.wav") ;;
  esac
  local out used code
  out="$(python3 "$here/cpu_time.py" "$log" "${cmd[@]}")"
  read -r used code <<<"$out"
  if [[ "$code" != 0 ]]; then
    echo "peers.sh: $player $p failed (exit $code):" >&2
    tail -n 5 "$log" >&2
    return 1
  fi
  # engine_bench's own figure for its run: the rendering thread only.
  local thread="-"
  if [[ "$player" == quorvex ]]; then
    cp "$log" "$scratch/quorvex.log"
    thread="$(sed -n 's/.*thread CPU time \([0-9.]*\) % of one core.*/\1/p' "$log" | head -n 1)"
    [[ -n "$thread" ]] || thread="-"
  fi
  echo "$player $p $used $sound $thread"
}

results="$scratch/results"
: >"$results"
echo "peers.sh: $runs rounds of ${players[*]} on ${patches[*]}, $voices voices, $seconds s of sound" >&2
for ((r = 1; r <= runs; ++r)); do
  for p in "${patches[@]}"; do
    for player in "${players[@]}"; do
      run "$player" "$p" >>"$results"
    done
  done
  echo "peers.sh: round $r of $runs done" >&2
done

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
kernels="$(sed -n 's/^voice-loop kernels: //p' "$scratch/quorvex.log" | head -n 1)"
pd_version="-"; sc_version="-"
[[ $have_pd -eq 0 ]] || pd_version="$(pd -version 2>&1 | head -n 1 | awk '{print $1}')"
[[ $have_sc -eq 0 ]] || sc_version="$(scsynth -v 2>&1 | head -n 1 | awk '{print $1, $2}')"

python3 - "$results" "$runs" "$voices" "$seconds" "$cpu" "$kernels" "$pd_version" "$sc_version" <<'EOF'
import statistics
import sys

path, runs, voices, seconds, cpu, kernels, pd_version, sc_version = sys.argv[1:9]
figures = {}  # (player, patch) -> [% of a core]
thread = {}
for line in open(path):
    player, patch, used, sound, own = line.split()
    figures.setdefault((player, patch), []).append(100.0 * float(used) / float(sound))
    if own != "-":
        thread.setdefault(patch, []).append(float(own))

def median(player, patch):
    values = figures.get((player, patch))
    return statistics.median(values) if values else None

def cell(value, fmt):
    return fmt % value if value is not None else "-"

print("CPU: %s; engine kernels: %s; %s; %s" % (cpu, kernels or "-", pd_version, sc_version))
print("%s voices, %s s of sound a run, median of %s runs; %% of one core = user + system time of the"
      " whole process / seconds of sound it computed" % (voices, seconds, runs))
print()
columns = ["patch", "Quorvex", "(thread)", "Pd", "scsynth", "hand -O2", "hand v3",
           "Q/Pd", "Q/scsynth", "Q/hand", "Q/hand v3"]
widths = [6, 9, 9, 9, 9, 9, 9, 7, 9, 7, 9]
print("  ".join(c.rjust(w) for c, w in zip(columns, widths)))
for patch in ("R1", "R2", "R2E"):
    q = median("quorvex", patch)
    own = statistics.median(thread[patch]) if patch in thread else None
    peers = [median(p, patch) for p in ("pd", "scsynth", "hand", "hand_v3")]
    ratios = [q / x if q is not None and x else None for x in peers]
    row = [patch, cell(q, "%.3f"), cell(own, "%.3f")] + [cell(x, "%.3f") for x in peers] + \
          [cell(x, "%.2f") for x in ratios]
    print("  ".join(c.rjust(w) for c, w in zip(row, widths)))
print()
print("Columns in % of one core. (thread): engine_bench's own figure for its run, the rendering thread")
print("alone. Q/x: Quorvex's figure over x's; below 1 the engine takes less time than x.")
EOF
