#!/bin/sh
# Start-up cost of tarnwick: times `tarnwick --help` against the floor, a
# program that does nothing but is linked with exactly the same shared
# libraries (the binary's NEEDED list), so loading and relocating them and
# their own initialisers cost the same in both. What tarnwick adds on top is
# our own start-up: schema registration, building the tree, the help.
#
#   bench/startup/run.sh [BUILD_DIR] [RUNS]      (defaults: build 500)
#
# Build with the default Release type first.
set -eu

build=${1:-build}
runs=${2:-500}
bin=$build/tarnwick
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }

libs=$(needed "$bin")
flags=""
for l in $libs; do flags="$flags -l:$l"; done
printf 'int main() { return 0; }\n' >"$tmp/floor.cpp"
# shellcheck disable=SC2086
g++ -O2 "$tmp/floor.cpp" -o "$tmp/floor" -Wl,--no-as-needed $flags
# Compare everything the loader maps (g++ adds libm, which libstdc++ loads
# anyway).
loaded() { ldd "$1" | awk '{print $1}' | sort; }
if [ "$(loaded "$tmp/floor")" != "$(loaded "$bin")" ]; then
    echo "the floor program does not load the same libraries" >&2
    exit 1
fi

# Nanoseconds for n runs of the command.
timed() {
    n=$1; shift
    start=$(date +%s%N)
    i=0
    while [ "$i" -lt "$n" ]; do
        "$@" >/dev/null 2>&1 || true
        i=$((i + 1))
    done
    end=$(date +%s%N)
    echo $((end - start))
}

# Interleaved rounds; the fastest round of each is the least disturbed.
rounds=10
per=$(( (runs + rounds - 1) / rounds ))
best_floor=""
best_help=""
r=0
while [ "$r" -lt "$rounds" ]; do
    f=$(timed "$per" "$tmp/floor")
    h=$(timed "$per" "$bin" --help)
    if [ -z "$best_floor" ] || [ "$f" -lt "$best_floor" ]; then best_floor=$f; fi
    if [ -z "$best_help" ] || [ "$h" -lt "$best_help" ]; then best_help=$h; fi
    r=$((r + 1))
done

awk -v f="$best_floor" -v h="$best_help" -v n="$per" -v libs="$(loaded "$bin" | grep -vc vdso)" 'BEGIN {
    fu = f / n / 1000; hu = h / n / 1000;
    printf "shared libraries:         %d\n", libs;
    printf "floor (same libraries):   %.0f us per run\n", fu;
    printf "tarnwick --help:          %.0f us per run\n", hu;
    printf "added by tarnwick:        %.0f us (%.0f%% of the floor; target under 50%%)\n", hu - fu, (hu - fu) * 100 / fu;
}'
