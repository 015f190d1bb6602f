#!/usr/bin/env bash
# Runs one command as a new Debian 12 machine would: in a minimal Debian root
# (debootstrap --variant=minbase bookworm) with nothing of the project's
# installed, on a clone of the committed HEAD, as root.
#
#   scripts/fresh-machine.sh [--save PATH]... [--save-to DIR] COMMAND [ARG]...
#
# COMMAND runs in the clone's top folder. --save copies PATH (relative to the
# clone) into DIR (--save-to, default the current folder) after the command,
# so that what it made can be checked once the root is gone. The script exits
# with the command's exit status and prints where the command's full log is.
#
# Needs root (chroot, mounts). The Debian mirror is the one this machine's apt
# is configured with. The bare root is made once and kept as a tarball in
# $FRESH_MACHINE_CACHE (default /var/cache/metastock-fresh-machine), with the
# .deb files that apt downloads inside it, so later runs only unpack it; each
# run starts from the bare root all the same. FRESH_MACHINE_KEEP=1 keeps the
# run's root for inspection instead of removing it.
set -euo pipefail

usage() {
  echo "usage: $0 [--save PATH]... [--save-to DIR] COMMAND [ARG]..." >&2
  exit 2
}

saves=()
save_to=$PWD
while (($#)); do
  case $1 in
    --save) (($# >= 2)) || usage; saves+=("$2"); shift 2 ;;
    --save-to) (($# >= 2)) || usage; save_to=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $(id -u) -eq 0 ]] || { echo "$0: must run as root (it uses chroot and mounts)" >&2; exit 2; }

repo=$(cd "$(dirname "$0")/.." && pwd)
head=$(git -C "$repo" rev-parse HEAD)
cache=${FRESH_MACHINE_CACHE:-/var/cache/metastock-fresh-machine}
tarball=$cache/bookworm-minbase.tar
archives=$cache/apt-archives
mkdir -p "$cache" "$archives/partial"

# The Debian sources of this machine's apt, as "URI SUITE" lines, from both
# the one-line and the deb822 formats; only suites of bookworm.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '$1 == "deb" {
           i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
           if ($(i + 1) ~ /^bookworm/) print $i, $(i + 1)
         }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'function flush() {
           if (types ~ /(^| )deb( |$)/)
             for (u in uris) for (s in suites) if (suites[s] ~ /^bookworm/) print uris[u], suites[s]
           types = ""; delete uris; delete suites
         }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
         /^URIs:/ { for (i = 2; i <= NF; i++) uris[i] = $i }
         /^Suites:/ { for (i = 2; i <= NF; i++) suites[i] = $i }
         END { flush() }' "$f"
  done
}

sources=$(debian_sources | sort -u)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
[[ -n $mirror ]] || { echo "$0: this machine's apt sources name no mirror for bookworm" >&2; exit 1; }

# The bare root, made once under a lock so that parallel runs share it.
exec 9>"$cache/lock"
flock 9
if [[ ! -s $tarball ]]; then
  command -v debootstrap >/dev/null || {
    echo "Installing debootstrap on this machine"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  }
  bare=$(mktemp -d "$cache/bare.XXXXXX")
  echo "Making a minimal Debian 12 root from $mirror (once; kept in $tarball)"
  if ! debootstrap --variant=minbase bookworm "$bare" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    echo "$0: debootstrap failed; its log is $cache/debootstrap.log" >&2
    rm -rf --one-file-system "$bare"
    exit 1
  fi
  tar -C "$bare" -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$bare"
fi
flock -u 9

work=$(mktemp -d /var/tmp/fresh-machine.XXXXXX)
root=$work/root
log=$work/command.log
mounts=()

# Unmounts in reverse order whatever was mounted, then removes the root,
# but only when nothing is mounted inside it any more.
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -Rl "${mounts[i]}" || true
  done
  if grep -q " $root[/ ]" /proc/mounts; then
    echo "$0: something is still mounted under $root; left in place" >&2
  elif [[ ${FRESH_MACHINE_KEEP:-0} == 1 ]]; then
    echo "The root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount_in() { # TYPE-OR-BIND SOURCE TARGET
  mkdir -p "$3"
  if [[ $1 == bind ]]; then mount --rbind "$2" "$3"; mount --make-rslave "$3"; else mount -t "$1" "$2" "$3"; fi
  mounts+=("$3")
}

mkdir "$root"
tar -C "$root" -xf "$tarball"
# The root folder as a Debian machine has it: the bare root was made in a
# folder of mktemp's (0700), whose mode the tarball keeps, and other users
# could reach nothing in it.
chmod 755 "$root"
awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount_in proc proc "$root/proc"
mount_in sysfs sysfs "$root/sys"
mount_in bind /dev "$root/dev"
mount_in bind "$archives" "$root/var/cache/apt/archives"

git clone -q --no-hardlinks "$repo" "$root/root/metastock"
git -C "$root/root/metastock" checkout -q --detach "$head"

echo "Running in a fresh Debian 12 root at commit ${head:0:12}: $*"
echo "Full log: $log"
set +e
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/metastock && exec "$@"' fresh-machine "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

for p in "${saves[@]}"; do
  mkdir -p "$save_to"
  if ! cp -- "$root/root/metastock/$p" "$save_to/" && ((status == 0)); then status=1; fi
done
echo "Exit status $status of: $*"
echo "Full log: $log"
exit "$status"
