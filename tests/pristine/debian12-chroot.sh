#!/usr/bin/env bash
# Before a release, by hand, as root: builds a minimal Debian 12 system with debootstrap (only
# git, ca-certificates and sudo added, as a new user's might be), clones this repository into it
# and runs the README's test command there as an ordinary user with sudo rights; then it starts
# scripts/run under Xvfb and checks that the window comes up with both local services answering.
# An install step that scripts/setup lacks fails here before a user finds it. Not part of
# scripts/test: it installs everything from scratch and builds everything twice over.
#
# Usage: tests/pristine/debian12-chroot.sh [options]
#   --dir DIR       where the system is built (default /var/tmp/larkspan-pristine); it must not
#                   exist yet unless --reuse is given
#   --reuse         keep the system already in DIR, clone afresh and run again
#   --rev REV       the commit to test (default HEAD: uncommitted changes are not tested)
#   --mirror URL    the Debian mirror (default: the one this machine's apt sources name for a
#                   Debian release)
#   --security URL  the Debian security archive (default: the one this machine's apt sources
#                   name for a release's security updates; none when they name none)
#   --conformance D the conformance data the build reads beside the repository (default
#                   ../shared/conformance of this repository, when it exists)
#   --ca FILE       also trust this CA certificate inside (a network that intercepts TLS needs
#                   it; repeatable): added to the system's store, and node is pointed at it
#   --stop-after S  debootstrap, setup or test: stop after that step (default: all, then run)
# The log of each step is under DIR/home/tester/logs. The system is left in place (about 15 GB
# when everything ran); remove it with: rm -rf --one-file-system DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
dir=/var/tmp/larkspan-pristine
reuse=0
rev=HEAD
mirror=
security=
stop_after=all
conformance=$repo/../shared/conformance
cas=()
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --reuse) reuse=1; shift ;;
    --rev) rev=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --security) security=$2; shift 2 ;;
    --conformance) conformance=$2; shift 2 ;;
    --ca) cas+=("$2"); shift 2 ;;
    --stop-after) stop_after=$2; shift 2 ;;
    *) echo "unknown option: $1 (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done
case $stop_after in debootstrap | setup | test | all) ;; *) echo "--stop-after: debootstrap, setup or test" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root: run this as root" >&2; exit 1; }
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")

# "URI SUITE" of every binary-package source this machine's apt reads: the one-line entries of
# sources.list and sources.list.d/*.list, and the deb822 stanzas of sources.list.d/*.sources
# (Enabled: no skipped). Options in brackets are dropped; so are comments.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//g' "$file" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   i, j, nu, ns, u, x) {
        if (deb && enabled) {
          nu = split(uris, u, " "); ns = split(suites, x, " ")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], x[j]
        }
        deb = 0; enabled = 1; uris = ""; suites = ""
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field); $1 = ""
        if (field == "types") deb = ($0 ~ /(^|[[:space:]])deb([[:space:]]|$)/)
        else if (field == "uris") uris = $0
        else if (field == "suites") suites = $0
        else if (field == "enabled") enabled = ($0 !~ /no/)
      }
      END { flush() }' "$file"
  done
}
# The first URI whose suite matches the pattern, without a trailing "/".
apt_uri() { apt_sources | awk -v want="$1" '$2 ~ want { sub(/\/+$/, "", $1); print $1; exit }'; }
releases='^(bookworm|trixie|forky|bullseye|oldstable|stable|testing|unstable|sid)$'
[ -n "$mirror" ] || mirror=$(apt_uri '^bookworm$')
[ -n "$mirror" ] || mirror=$(apt_uri "$releases")
if [ -z "$mirror" ]; then
  echo "this machine's apt sources name no Debian mirror: pass --mirror URL" >&2
  exit 2
fi
[ -n "$security" ] || security=$(apt_uri '^bookworm-security$')
[ -n "$security" ] || security=$(apt_uri '^[a-z]+-security$')

step() { echo "== $(date -u +%H:%M:%S) $*"; }

if [ -e "$dir" ] && [ "$reuse" != 1 ]; then
  echo "$dir exists: remove it (rm -rf --one-file-system $dir) or pass --reuse" >&2
  exit 1
fi

if ! command -v debootstrap >/dev/null 2>&1; then
  step "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

if [ ! -f "$dir/.debootstrap-done" ]; then
  step "debootstrap bookworm into $dir"
  mkdir -p "$dir"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$dir" "$mirror" \
    >"$dir.debootstrap.log" 2>&1 || { tail -n 30 "$dir.debootstrap.log"; exit 1; }
  echo "deb $mirror bookworm main" >"$dir/etc/apt/sources.list"
  if [ -n "$security" ]; then
    echo "deb $security bookworm-security main" >>"$dir/etc/apt/sources.list"
  else
    step "no security archive in this machine's apt sources: the system gets none (--security URL)"
  fi
  chroot "$dir" useradd --create-home --shell /bin/bash tester
  echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$dir/etc/sudoers.d/tester"
  chmod 0440 "$dir/etc/sudoers.d/tester"
  touch "$dir/.debootstrap-done"
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
# As an installed system has it (sudo looks its host name up there).
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' "$(hostname)" >"$dir/etc/hosts"

# Kernel file systems, unmounted again however this ends. /dev keeps debootstrap's own device
# nodes: the host's /dev is never bound in, so removing the folder cannot touch it.
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_in() { # <type> <target> [options]
  mkdir -p "$dir/$2"
  mount -t "$1" ${3:+-o "$3"} "$1" "$dir/$2"
  mounted+=("$dir/$2")
}
mount_in proc proc
mount_in sysfs sys ro
mount_in devpts dev/pts newinstance,ptmxmode=0666
mount_in tmpfs dev/shm mode=1777
# sudo runs commands on a pseudo-terminal: this instance's, not the host's.
rm -f "$dir/dev/ptmx"
ln -s pts/ptmx "$dir/dev/ptmx"

extra_env=()
if [ ${#cas[@]} -gt 0 ]; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  for ca in "${cas[@]}"; do cp "$ca" "$dir/usr/local/share/ca-certificates/$(basename "${ca%.crt}").crt"; done
  chroot "$dir" update-ca-certificates >/dev/null
  # The official node binary keeps its own list of CAs; this adds the system's store to it.
  extra_env=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

[ "$stop_after" = debootstrap ] && { step "stopped after debootstrap"; exit 0; }

# As a user would: clone, then the README's commands from the clone, in a clean environment.
home=$dir/home/tester
uid=$(chroot "$dir" id -u tester)
step "cloning $commit"
rm -rf "$home/larkspan"
git clone --quiet --no-local --no-checkout "$repo" "$home/larkspan"
git -C "$home/larkspan" checkout --quiet --detach "$commit"
# The conformance data that the build reads in place beside the repository, when there is some.
rm -rf "$home/shared"
if [ -d "$conformance" ]; then
  mkdir -p "$home/shared"
  cp -r "$conformance" "$home/shared/conformance"
fi
mkdir -p "$home/logs"
chown -R "$uid:$uid" "$home"

as_tester() { # <command>: runs a command as tester in the chroot with a login's environment
  chroot "$dir" /usr/sbin/runuser -u tester -- /usr/bin/env -i HOME=/home/tester USER=tester \
    LOGNAME=tester SHELL=/bin/bash LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin "${extra_env[@]}" \
    /bin/bash -c "cd ~/larkspan || exit 1
$1"
}

step "scripts/setup (log: $home/logs/setup.log)"
if ! as_tester 'scripts/setup' >"$home/logs/setup.log" 2>&1; then
  tail -n 30 "$home/logs/setup.log"
  step "FAILED: scripts/setup"
  exit 1
fi
[ "$stop_after" = setup ] && { step "stopped after setup"; exit 0; }

step "scripts/test (log: $home/logs/test.log)"
as_tester 'scripts/test' >"$home/logs/test.log" 2>&1 || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$home/logs/test.log" | tail -n 1)
step "scripts/test: ${summary:-no summary}"
if [ -z "$summary" ] || [ "${summary#* passed, }" != "0 failed" ]; then
  tail -n 60 "$home/logs/test.log"
  exit 1
fi
[ "$stop_after" = test ] && { step "stopped after test"; exit 0; }

# The chroot shares the host's network: a service of the host's own on these ports would answer
# for the one under test.
for url in http://127.0.0.1:18080/api/larkspan/health http://127.0.0.1:18081/health; do
  if curl -fsS -o /dev/null --max-time 2 "$url" 2>/dev/null; then
    step "something on the host answers $url: stop it to check scripts/run"
    exit 1
  fi
done
step "scripts/run under Xvfb (log: $home/logs/run.log)"
# Both services answer and the window stays up; then the whole group ends, as at a user's exit.
# The command runs on a line of its own: as part of an and-list it would run in a subshell, and $!
# would be that subshell rather than setsid, whose process group is the one to end. The group is
# checked to be setsid's own before it is signalled, and to be empty afterwards, so that nothing
# outside it is ever signalled and nothing of it is left running.
as_tester '
  setsid xvfb-run -a -s "-screen 0 1600x1000x24" scripts/run >~/logs/run.log 2>&1 &
  group=$!
  ok=1
  for _ in $(seq 1 1800); do
    if curl -fsS -o /dev/null --max-time 2 http://127.0.0.1:18081/health &&
       curl -fsS -o /dev/null --max-time 2 http://127.0.0.1:18080/api/larkspan/health &&
       pgrep -x -g $group larkspan >/dev/null; then ok=0; break; fi
    kill -0 $group 2>/dev/null || break
    sleep 1
  done
  [ $ok -eq 0 ] && sleep 10 && pgrep -x -g $group larkspan >/dev/null || ok=1
  if [ "$(ps -o pgid= -p $group | tr -d " ")" = "$group" ]; then
    kill -TERM -- -$group 2>/dev/null
    for _ in $(seq 1 60); do kill -0 -- -$group 2>/dev/null || break; sleep 1; done
    if kill -0 -- -$group 2>/dev/null; then
      echo "the run did not end within 60 s of TERM: left running:" >&2
      pgrep -a -g $group >&2
      kill -KILL -- -$group 2>/dev/null
      ok=1
    fi
  fi
  wait $group 2>/dev/null
  for url in http://127.0.0.1:18081/health http://127.0.0.1:18080/api/larkspan/health; do
    if curl -fsS -o /dev/null --max-time 2 $url 2>/dev/null; then echo "still answering after the end: $url" >&2; ok=1; fi
  done
  exit $ok' || { tail -n 40 "$home/logs/run.log"; step "FAILED: scripts/run did not bring up the window with both services, or did not end"; exit 1; }
step "scripts/run: the window came up with both services answering, and ended with its group"
