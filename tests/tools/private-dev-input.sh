#!/bin/sh
# private-dev-input.sh DIR COMMAND [ARG...]
#
# Runs COMMAND with DIR/devices as its /dev/input, in a mount namespace of its
# own: start it as `unshare -m --propagation private sh private-dev-input.sh ...`.
# /dev is overlaid (the rest of it stays as it was, its pts, shm and mqueue
# mounts included) so that an input directory can be placed there without
# touching the machine's /dev. The end-to-end tests put FIFOs in DIR/devices
# and write input_event records into them from outside. COMMAND replaces the
# shell, so it keeps the process id the caller started.
set -eu
dir=$1
shift
mkdir -p "$dir/devices" "$dir/upper/input" "$dir/work" "$dir/keep"
mount --rbind /dev "$dir/keep"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$dir/upper,workdir=$dir/work" /dev
mount --bind "$dir/devices" /dev/input
for sub in pts shm mqueue; do
    if [ -d "$dir/keep/$sub" ] && mountpoint -q "$dir/keep/$sub"; then
        mount --rbind "$dir/keep/$sub" "/dev/$sub"
    fi
done
exec "$@"
