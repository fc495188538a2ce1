#!/usr/bin/env bash
# Installs what is missing, builds with gcc, and runs the unit, integration and JavaScript tests.
# `./test.sh all` adds lint, the sanitizers (with clang) and the long tests: what the build machine runs.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

mode=${1:-}
case $mode in '' | all) ;; *) echo "usage: ./test.sh [all]" >&2; exit 2 ;; esac
start=$SECONDS
failed=()
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
touch "$results/skips" "$results/second-chances"
# More than that needed a second chance: something is wrong with the machine, or with the tests.
most_second_chances=3

step() { printf '\n=== %s  [%d s]\n' "$1" "$((SECONDS - start))"; }

# run_ctest <preset> [argument]...: runs the preset's tests and notes what was skipped. Six at a time, since most of
# them wait for a server most of the time. What fails is tried once more, alone: whatever else the machine does can
# disturb a test, and the end of the log names each that needed it.
run_ctest() {
  local preset=$1
  shift
  local junit="$PWD/build/$preset/junit.xml" log="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$junit" "$log"
  if ! ctest --preset "$preset" --parallel 6 --output-junit "$junit" "$@"; then
    [ -s "$log" ] || { failed+=("ctest $preset did not run"); return; }
    sed "s/^[0-9]*:/$preset: /" "$log" >>"$results/second-chances"
    ctest --preset "$preset" --rerun-failed --output-junit "$junit.second" || failed+=("ctest $preset")
    python3 scripts/list-skips.py "$preset" "$junit.second" >>"$results/skips"
  fi
  python3 scripts/list-skips.py "$preset" "$junit" >>"$results/skips"
}

# run_javascript <file>...: four files at a time; a file that fails is tried once more, alone.
run_javascript() {
  local file
  mkdir -p build
  if ! node --test --test-concurrency=4 --test-reporter=tap "$@" 2>&1 | tee build/npm-test.tap; then
    # The runner names a failing file in a line of its own, or in the location of a failing test.
    for file in "$@"; do
      grep -qE "^ *(not ok .*|location: .*)$(basename "$file")" build/npm-test.tap || continue
      echo "npm: $file" >>"$results/second-chances"
      node --test --test-reporter=tap "$file" 2>&1 | tee build/npm-test-again.tap || failed+=("npm test: $file")
    done
    [ -e build/npm-test-again.tap ] || failed+=("npm test")
  fi
  sed -n 's/^ *ok [0-9]* - \(.*# SKIP.*\)/npm test: \1/p' build/npm-test.tap >>"$results/skips"
}

add_node_packages
install_packages "${build_packages[@]}" "${test_packages[@]}"

step "npm packages"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

if [ "$mode" = all ]; then
  step "clang-format"
  git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
    xargs clang-format --dry-run -Werror || failed+=(clang-format)
fi

# What takes minutes is built and run in `all` only; of what counts kills and rounds there are more. The benchmarks are
# built, so that they don't fall behind what they measure.
slow=OFF
if [ "$mode" = all ]; then
  slow=ON
  export MEDIARECORDER_KILLS=5
fi

step "build: gcc"
cmake --preset dev -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DMEDIARECORDER_SLOW_TESTS=$slow -DMEDIARECORDER_BENCH=$slow >/dev/null
cmake --build --preset dev -- --quiet

step "unit and integration tests, kernel devices in a virtual machine: gcc"
run_ctest dev -LE slow

if [ "$mode" = all ] || [ -e build/release/CMakeCache.txt ]; then
  step "build: what is shipped"
  npm run --silent install
else
  # The same sources, optimised less; compiling them a second time would take as long as a fifth of the tests.
  mkdir -p build/release
  for file in MediaRecorder.node media-recorder-writer; do
    strip -o build/release/$file build/dev/$file
  done
fi

step "JavaScript tests"
run_javascript tests/js/*.test.mjs
npm run --silent test:types || failed+=("types")

if [ "$mode" = all ]; then
  step "long tests"
  run_ctest dev -L slow

  step "AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake --preset asan-ubsan >/dev/null
  cmake --build --preset asan-ubsan -- --quiet
  run_ctest asan-ubsan -LE 'slow|guest'

  # One build by clang serves clang-tidy too.
  step "ThreadSanitizer, clang-tidy: clang"
  cmake --preset tsan -DMEDIARECORDER_TIDY=ON -DMEDIARECORDER_ADDON=ON >/dev/null
  cmake --build --preset tsan -- --quiet
  run_ctest tsan -LE 'slow|guest'
fi

step "summary"
if [ -s "$results/skips" ]; then
  echo "Skipped:"
  sort -u "$results/skips" | sed 's/^/  /'
  # A skip on the build machine means that something is no longer tested.
  if [ "${CI:-}" = true ] && grep -qvE -f <(grep -v '^#' tests/expected-skips.txt) "$results/skips"; then
    failed+=("unexpected skips")
  fi
fi
if [ -s "$results/second-chances" ]; then
  echo "Needed a second chance:"
  sed 's/^/  /' "$results/second-chances"
  count=$(wc -l <"$results/second-chances")
  [ "$count" -le "$most_second_chances" ] || failed+=("$count second chances")
fi
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "Everything passed."
