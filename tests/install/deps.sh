#!/usr/bin/env bash
# scripts/deps as root, through sudo, as a user without sudo, and with apt
# locked or offline, against stand-ins for id, dpkg-query, sudo and apt-get
# on a PATH that has nothing else.
#   deps.sh SOURCE SCRATCH
set -euo pipefail
deps=$1/scripts/deps
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tools"

for tool in cat env grep mktemp rm tee; do
  ln -s "$(command -v "$tool")" "$scratch/tools/$tool"
done
stub() {
  printf '#!%s\n%s\n' "$BASH" "$2" > "$scratch/tools/$1"
  chmod +x "$scratch/tools/$1"
}
stub id '[[ $1 == -u ]] && echo "$STUB_UID"'
stub dpkg-query '[[ $STUB_INSTALLED == yes ]] && echo "install ok installed"; exit 0'
stub apt-get '
echo "apt-get $* frontend=${DEBIAN_FRONTEND:-unset} sudo=${STUB_SUDO:-no}" >> "$STUB_CALLS"
case "$STUB_APT:$1" in
  locked:update)
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    exit 100;;
  offline:update)
    echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving '\''deb.debian.org'\''" >&2
    echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2;;
  offline:install)
    echo "E: Unable to locate package libgtest-dev" >&2
    exit 100;;
esac
exit 0'
# Like sudo's env_reset, only a few variables pass.
sudostub='exec env -i PATH="$PATH" STUB_CALLS="$STUB_CALLS" STUB_APT="$STUB_APT" STUB_SUDO=yes "$@"'

failures=0
# Each case: name | uid | sudo there | packages there | apt | status |
# what the output holds | what apt-get's calls hold, or "none"; several
# expectations are separated by ";".
while IFS='|' read -r name uid sudo installed apt status outputs calls; do
  rm -f "$scratch/tools/sudo" "$scratch/calls"
  touch "$scratch/calls"
  [[ $sudo == yes ]] && stub sudo "$sudostub"
  set +e
  out=$(STUB_UID=$uid STUB_INSTALLED=$installed STUB_APT=$apt STUB_CALLS=$scratch/calls \
        PATH=$scratch/tools "$BASH" "$deps" --test 2>&1)
  got=$?
  set -e
  problems=()
  [[ $got == "$status" ]] || problems+=("status $got, not $status")
  IFS=';' read -ra want <<< "$outputs"
  for w in "${want[@]}"; do
    [[ $out == *"$w"* ]] || problems+=("no \"$w\" in the output")
  done
  if [[ $calls == none ]]; then
    [[ ! -s $scratch/calls ]] || problems+=("apt-get was called")
  else
    IFS=';' read -ra want <<< "$calls"
    for w in "${want[@]}"; do
      grep -qF -- "$w" "$scratch/calls" || problems+=("no call with \"$w\"")
    done
  fi
  if [[ ${#problems[@]} -eq 0 ]]; then
    echo "ok: $name"
  else
    failures=$((failures + 1))
    echo "FAIL: $name: ${problems[*]}"
    echo "$out" | sed 's/^/    /'
    sed 's/^/    call: /' "$scratch/calls"
  fi
done <<'EOF'
nothing missing|1000|no|yes|ok|0||none
root installs what is missing|0|no|no|ok|0|Installing: build-essential cmake|update -qq frontend=noninteractive sudo=no;install -y -qq --no-install-recommends build-essential cmake pkg-config libsdl2-dev
the frontend survives sudo|1000|yes|no|ok|0||update -qq frontend=noninteractive sudo=yes;--no-install-recommends build-essential;frontend=noninteractive sudo=yes
a user without sudo is told what to install|1000|no|no|ok|2|missing Debian packages: build-essential;su -c 'apt-get update && apt-get install --no-install-recommends build-essential cmake|none
apt locked: its message and a hint|0|no|no|locked|1|E: Could not get lock /var/lib/apt/lists/lock;holds the package lock|update
offline: its message and a hint|0|no|no|offline|1|W: Failed to fetch;E: Unable to locate package libgtest-dev;could not reach its package sources|install
EOF
[[ $failures -eq 0 ]]
