#!/usr/bin/env bash
# End-to-end benchmark: tamsel against what the machine allows, all in one run, rounds interleaved so that
# noise hits every case alike, median of the rounds.
#   - tamsel on a folder and on a UDF 2.50 image, SHA-256 and SHA-1: wall and CPU seconds, peak RSS, with the
#     inputs warm in the page cache and with them dropped from it first; after a dropped run, how much of the
#     inputs the run left resident (fincore); the same with --cache when the tool has it;
#   - the hash limit: two openssl dgst processes in parallel, each over half of the clips (warm);
#   - the read limit: dd iflag=direct bs=4M over the clips one after another, and over the image;
#   - one openssl dgst process over all clips (warm): CPU seconds of the hashing alone;
#   - a slow medium: a FUSE view of the discs throttled to BENCH_SLOW_MBS, tamsel against cat through it;
#   - that tamsel prints the same with its default workers, -t1 and --cache.
#   bench/e2e.sh [BUILD_DIR]
# Environment: BENCH_DIR (scratch folder, default /tmp/tamsel-bench; kept between runs with BENCH_KEEP=1 and
# reused when BENCH_GIB matches), BENCH_GIB (clip data per disc, default 2), BENCH_ROUNDS (default 3),
# BENCH_BASELINE (another tamsel executable, timed beside this one on the warm and dropped runs),
# BENCH_SLOW (0 skips the slow medium), BENCH_SLOW_MBS (its rate, default 200 MB/s).
# Dropping uses posix_fadvise(DONTNEED), which needs no root; a cache below the page cache (a virtual disk's
# host) may still hold the bytes. The slow medium needs fusepy (Debian: python3-fusepy) and /dev/fuse.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${BENCH_DIR:-/tmp/tamsel-bench}
gib=${BENCH_GIB:-2}
rounds=${BENCH_ROUNDS:-3}
slow=${BENCH_SLOW:-1}
slowMbs=${BENCH_SLOW_MBS:-200}
baseline=${BENCH_BASELINE:-}
tamsel=$build/app/tamsel
maker=$build/tools/tamsel-sampledisc
if [ ! -x "$tamsel" ] || [ ! -x "$maker" ]; then
    echo "build tamsel first: cmake --build $build" >&2
    exit 1
fi
for tool in openssl dd fincore /usr/bin/time; do
    command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
# Debian's fusepy is importable only by the system interpreter, whatever python3 comes first on PATH.
py=/usr/bin/python3
[ -x $py ] || py=python3
helper() { "$py" "$here/bench/e2e_helper.py" "$@"; }
if [ "$slow" != 0 ] && ! { "$py" -c 'import fusepy' 2>/dev/null && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; }
then
    echo "no slow medium: it needs $py with fusepy, a writable /dev/fuse and fusermount3" >&2
    slow=0
fi

cacheFlag=()
"$tamsel" --help 2>&1 | grep -q -- --cache && cacheFlag=(--cache)

clipBytes=$((gib * 1024 * 1024 * 1024 / 8))
if [ "$(cat "$work/ready" 2>/dev/null)" != "$gib" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    clipArgs=()
    for i in 1 2 3 4 5 6 7 8; do clipArgs+=(--clip "0000$i.m2ts:$clipBytes"); done
    for digest in sha256 sha1; do
        flag=""
        [ $digest = sha1 ] && flag=--sha1
        "$maker" "$work/$digest" --seed 7 $flag "${clipArgs[@]}" --udf metadata250 "$work/$digest.iso" >/dev/null
    done
    echo "$gib" >"$work/ready"
fi
total=$((clipBytes * 8))
imageBytes=$(stat -c %s "$work/sha256.iso")
results=$work/results.tsv
: >"$results"

views=()
viewPids=()
cleanup() {
    local m
    for m in "${views[@]}"; do fusermount3 -u "$m" 2>/dev/null || true; done
    for m in "${viewPids[@]}"; do wait "$m" 2>/dev/null || true; done
    for m in "${views[@]}"; do rmdir "$m" 2>/dev/null || true; done
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

evict() { helper evict "$@"; }
warm() { cat "$@" >/dev/null; }
timed() { # name bytes -- command... [:: command...]
    helper time "$results" "$@"
}
resident() { # name files... -> share of the files' bytes in the page cache
    local name=$1
    shift
    fincore --bytes --noheadings -o RES,SIZE "$@" |
        awk -v n="$name" '{r += $1; s += $2} END {printf "%s\tresident\t%.3f\n", n, s ? 100 * r / s : 0}' >>"$results"
}
disc() { # digest target -> path and files of that disc, in the globals path and files
    if [ "$2" = folder ]; then
        path=$1
        files=("$1"/BDMV/STREAM/*.m2ts)
    else
        path=$1.iso
        files=("$1.iso")
    fi
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) logical processors, kernel $(uname -r)," \
    "$(findmnt -no FSTYPE -T "$work") under $work"
echo "tool: $tamsel ($("$tamsel" --version 2>&1 | head -1))${cacheFlag[*]:+, accepts --cache}"
[ -z "$baseline" ] || echo "baseline: $baseline ($("$baseline" --version 2>&1 | head -1))"
echo "data: 8 clips of $clipBytes bytes per disc ($total bytes), image $imageBytes bytes; $rounds rounds"

tools=(tamsel)
[ ${#cacheFlag[@]} = 0 ] || tools+=("tamsel --cache")
[ -z "$baseline" ] || tools+=(baseline)
tool_command() { # label -> its command without the disc, in the global command
    case $1 in
        tamsel) command=("$tamsel" -nologo) ;;
        "tamsel --cache") command=("$tamsel" -nologo --cache) ;;
        baseline) command=("$baseline" -nologo) ;;
    esac
}

for round in $(seq "$rounds"); do
    echo "round $round of $rounds" >&2
    for digest in sha256 sha1; do
        base=$work/$digest
        clips=("$base"/BDMV/STREAM/*.m2ts)
        for target in folder image; do
            disc "$base" $target
            bytes=$total
            [ $target = folder ] || bytes=$imageBytes
            for label in "${tools[@]}"; do
                tool_command "$label"
                warm "${files[@]}"
                timed "$label $target $digest warm" $total -- "${command[@]}" "$path"
                evict "${files[@]}"
                timed "$label $target $digest dropped" $total -- "${command[@]}" "$path"
                resident "$label $target $digest dropped" "${files[@]}"
            done
            timed "dd direct $target $digest" "$bytes" -- \
                sh -c 'for f; do dd if="$f" of=/dev/null bs=4M iflag=direct status=none; done' sh "${files[@]}"
        done
        warm "${clips[@]}"
        timed "openssl x2 $digest" $total -- openssl dgst -$digest "${clips[@]:0:4}" :: \
            openssl dgst -$digest "${clips[@]:4}"
        warm "${clips[@]}"
        timed "openssl x1 $digest" $total -- openssl dgst -$digest "${clips[@]}"
    done
done

if [ "$slow" != 0 ]; then
    mount_view() { # rate -> mount point, in the global mnt
        mnt=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-view.XXXXXX")
        views+=("$mnt")
        helper view "$work" "$mnt" "$1" >"$mnt.log" 2>&1 &
        viewPids+=($!)
        for _ in $(seq 100); do
            mountpoint -q "$mnt" && { rm -f "$mnt.log"; return; }
            kill -0 $! 2>/dev/null || break
            sleep 0.1
        done
        echo "the FUSE view did not mount:" >&2
        cat "$mnt.log" >&2
        exit 1
    }
    mount_view "$slowMbs"
    slowMnt=$mnt
    mount_view 0
    fastMnt=$mnt
    echo "slow medium: FUSE view throttled to $slowMbs MB/s, and an unthrottled one" >&2
    for round in $(seq "$rounds"); do
        echo "slow round $round of $rounds" >&2
        for digest in sha256 sha1; do
            for target in folder image; do
                disc "$work/$digest" $target
                underlying=("${files[@]}")
                bytes=$total
                [ $target = folder ] || bytes=$imageBytes
                # The files below the view stay warm, so that only the throttle limits; the view's own
                # pages are dropped before every run.
                for mnt in "$slowMnt" "$fastMnt"; do
                    disc "$mnt/$digest" $target
                    kind=slow
                    [ "$mnt" = "$slowMnt" ] || kind=unthrottled
                    for label in "${tools[@]}"; do
                        [ "$label" != baseline ] || continue
                        tool_command "$label"
                        warm "${underlying[@]}"
                        evict "${files[@]}"
                        timed "$kind $label $target $digest" $total -- "${command[@]}" "$path"
                    done
                    warm "${underlying[@]}"
                    evict "${files[@]}"
                    timed "$kind cat $target $digest" "$bytes" -- cat "${files[@]}"
                done
            done
        done
    done
fi

echo
helper report "$results"

echo
echo "output identity (-nologo, without the Time elapsed line): default workers against -t1${cacheFlag[*]:+ and --cache}"
for digest in sha256 sha1; do
    for target in folder image; do
        disc "$work/$digest" $target
        line="  $target $digest:"
        ("$tamsel" -nologo "$path" || true) | grep -v '^Time elapsed' >"$work/out.default"
        for variant in -t1 "${cacheFlag[@]}"; do
            ("$tamsel" -nologo "$variant" "$path" || true) | grep -v '^Time elapsed' >"$work/out.variant"
            if cmp -s "$work/out.default" "$work/out.variant"; then
                line+=" $variant identical"
            else
                echo "$line $variant differs:"
                diff "$work/out.default" "$work/out.variant" || true
                line="  $target $digest:"
            fi
        done
        echo "$line"
    done
done
rm -f "$work/out.default" "$work/out.variant"
