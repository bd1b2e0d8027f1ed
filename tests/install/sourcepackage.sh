#!/usr/bin/env bash
# The Debian source package in debian/, built by dpkg-buildpackage from a
# copy of the tree without running the tests (this build runs them), then
# checked: lintian finds no error or warning, the programs pass
# hardening-check, and the packages hold the files that CPack's hold.
#   sourcepackage.sh SOURCE SCRATCH CPACK_PACKAGES
# Exit status 77, a skip, where dpkg-buildpackage is not installed.
set -euo pipefail
top=$1
scratch=$2
cpack=$3

if ! command -v dpkg-buildpackage > /dev/null; then
  echo "skipped: dpkg-buildpackage (dpkg-dev) is not installed"
  exit 77
fi
fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/flarix"
# The files that git has or would add, changes not yet committed included.
if git -C "$top" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    (cd "$top" && while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done) |
    tar -C "$top" --null -T - -cf - | tar -C "$scratch/flarix" -xf -
else
  tar -C "$top" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$scratch/flarix" -xf -
fi

echo "dpkg-buildpackage -us -uc -b, without the tests"
if ! (cd "$scratch/flarix" &&
      DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" DEB_BUILD_PROFILES=nocheck \
        dpkg-buildpackage -us -uc -b > "$scratch/build.log" 2>&1); then
  tail -n 40 "$scratch/build.log"
  fail "dpkg-buildpackage failed; the whole log is $scratch/build.log"
fi
changes=$(echo "$scratch"/flarix_*.changes)
grep -A20 '^Files:' "$changes"

if command -v lintian > /dev/null; then
  lintian --pedantic -I -E "$changes" 2> /dev/null | tee "$scratch/lintian.log"
  [[ -s $scratch/lintian.log ]] || echo "lintian --pedantic -I -E: no tags"
  ! grep -q '^[EW]: ' "$scratch/lintian.log" || fail "lintian found errors or warnings"
else
  echo "not checked: lintian is not installed"
fi

for package in flarix flarix-window; do
  mkdir -p "$scratch/unpacked/$package"
  dpkg-deb -x "$scratch/${package}_"*.deb "$scratch/unpacked/$package"
done
if command -v hardening-check > /dev/null; then
  # Debian 12's C library has no control-flow protection notes, so no
  # program linked with it gets them; branch protection is arm64's, which
  # the hardening-check of Debian 13 looks for on every machine.
  options=(--nocfprotection)
  help=$(hardening-check --help 2>&1 || true)
  if [[ $help == *--nobranchprotection* && $(uname -m) != aarch64 ]]; then
    options+=(--nobranchprotection)
  fi
  hardening-check "${options[@]}" "$scratch/unpacked/flarix/usr/games/flarix" \
    "$scratch/unpacked/flarix-window/usr/games/flarix-window" || fail "hardening-check"
else
  echo "not checked: hardening-check (devscripts) is not installed"
fi

# Modes, names and link targets, not sizes or dates.
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $6, $7, $8 }' | sort -k 2
}
for package in flarix flarix-window; do
  if ! diff -u <(contents "$cpack/${package}_"*.deb) <(contents "$scratch/${package}_"*.deb); then
    fail "$package from debian/ and from CPack hold different files"
  fi
  echo "$package: the same files as CPack's"
done
