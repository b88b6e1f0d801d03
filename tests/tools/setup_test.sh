#!/bin/sh
# tools/setup.sh on a fresh machine, with stand-ins for dpkg, dpkg-query,
# apt-get, sudo and id that log their calls: the i386 architecture is added
# before the package lists are updated, the missing packages (lwIP for i386
# among them) are installed through sudo for a user and directly for root,
# and nothing is done when everything is there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setup="$here/../../tools/setup.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bin="$dir/bin"
mkdir -p "$bin"
log="$dir/log"
cat >"$bin/dpkg-query" <<'X'
#!/bin/sh
# Installed: what the state file lists.
for a; do p=$a; done
grep -qx "$p" "$STATE/installed" 2>/dev/null && printf 'install ok installed' && exit 0
echo "dpkg-query: no packages found matching $p" >&2; exit 1
X
cat >"$bin/dpkg" <<'X'
#!/bin/sh
echo "dpkg $*" >>"$LOG"
case "$1" in
  --print-foreign-architectures) cat "$STATE/arch" 2>/dev/null ;;
  --add-architecture) echo "$2" >>"$STATE/arch" ;;
esac
X
cat >"$bin/apt-get" <<'X'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
X
cat >"$bin/sudo" <<'X'
#!/bin/sh
echo "sudo" >>"$LOG"
exec "$@"
X
cat >"$bin/id" <<'X'
#!/bin/sh
echo "$FAKE_UID"
X
chmod +x "$bin"/*
export LOG="$log" STATE="$dir" PATH="$bin:$PATH"
fail() { echo "FAIL: $*"; echo "--- log:"; cat "$log"; exit 1; }

# A fresh machine, a user with sudo.
: >"$log"; : >"$dir/installed"; rm -f "$dir/arch"
FAKE_UID=1000 bash "$setup" >/dev/null
grep -qx "dpkg --add-architecture i386" "$log" || fail "i386 not added"
add=$(grep -n "add-architecture" "$log" | cut -d: -f1)
upd=$(grep -n "apt-get update" "$log" | cut -d: -f1)
ins=$(grep -n "apt-get install" "$log" | cut -d: -f1)
[ -n "$upd" ] && [ -n "$ins" ] || fail "no update or install"
[ "$add" -lt "$upd" ] && [ "$upd" -lt "$ins" ] || fail "order: add $add, update $upd, install $ins"
line=$(grep "apt-get install" "$log")
for p in liblwip-dev:i386 iputils-ping netcat-openbsd socat g++-multilib libgtest-dev; do
  echo "$line" | grep -q -- " $p" || fail "$p not installed"
done
[ "$(grep -c '^sudo$' "$log")" -ge 3 ] || fail "not through sudo"

# As root, with i386 already there and one package missing: no sudo, no second architecture.
: >"$log"; echo i386 >"$dir/arch"
bash -c 'eval "$(sed -n "/^PACKAGES=(/,/)/p" "$1")"; printf "%s\n" "${PACKAGES[@]}"' - "$setup" |
  grep -vx "liblwip-dev:i386" >"$dir/installed"
FAKE_UID=0 bash "$setup" >/dev/null
grep -q "add-architecture" "$log" && fail "i386 added twice"
grep -q "^sudo$" "$log" && fail "sudo as root"
grep "apt-get install" "$log" | grep -q " liblwip-dev:i386$" || fail "lwIP not installed alone"

# Everything there: nothing runs.
: >"$log"; echo liblwip-dev:i386 >>"$dir/installed"
FAKE_UID=1000 bash "$setup" >/dev/null
grep -q "apt-get" "$log" && fail "apt-get with nothing missing"
echo "setup.sh: fresh machine, root, complete machine: ok"
