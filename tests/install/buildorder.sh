#!/usr/bin/env bash
# The README's order, scripts/run and then scripts/test in the same build
# folder. scripts/run switches the tests off, so scripts/test has to switch
# them back on, and its ctest must fail on a tree without tests rather than
# pass on it. The lines of the scripts themselves are run, aimed at a
# scratch folder instead of build/.
#   buildorder.sh SOURCE SCRATCH
set -euo pipefail
top=$1
scratch=$2/build
jobs=1
rm -rf "$2"
mkdir -p "$2"

# The lines of a script that begin with COMMAND and work on build/.
lines() {
  grep -E "^$2 .*\"\\\$top/build\"( |\$)" "$top/$1" | sed 's|"$top/build"|"$scratch"|'
}

fail() {
  echo "FAIL: $*"
  exit 1
}

configure_run=$(lines scripts/run cmake | grep -e ' -S ')
configure_test=$(lines scripts/test cmake | grep -e ' -S ')
ctest_test=$(lines scripts/test ctest)
[[ -n $configure_run && -n $configure_test && -n $ctest_test ]] ||
  fail "no configure or ctest line for build/ in scripts/run or scripts/test"

echo "scripts/run: $configure_run"
eval "$configure_run" > "$2/run.log"
echo "scripts/test on that tree: $ctest_test"
if eval "$ctest_test" > "$2/empty.log" 2>&1; then
  cat "$2/empty.log"
  fail "ctest passed on a tree without tests"
fi
grep -q 'No tests were found' "$2/empty.log" || { cat "$2/empty.log"; fail "ctest failed for another reason"; }

echo "scripts/test: $configure_test"
eval "$configure_test" > "$2/test.log"
count=$(ctest --test-dir "$scratch" -N | sed -n 's/^Total Tests: //p')
echo "tests found: $count"
[[ $count -gt 0 ]] || fail "scripts/test's configure left the tests off"

# And back: ctest no longer lists the tests of the earlier configuration.
eval "$configure_run" > "$2/run.log"
count=$(ctest --test-dir "$scratch" -N | sed -n 's/^Total Tests: //p')
[[ $count -eq 0 ]] || fail "ctest still lists $count tests after scripts/run's configure"

# Where GoogleTest is missing, the programs still configure, and the output
# says that the tests are off.
cmake -S "$top" -B "$2/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$2/nogtest.log"
grep -- '-- Tests: off' "$2/nogtest.log" || fail "no word that the tests are off without GoogleTest"
