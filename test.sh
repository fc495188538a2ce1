#!/usr/bin/env bash
# Installs what is missing, then runs everything: lint, both compilers, unit and integration tests, the sanitizers,
# the JavaScript tests. `./test.sh fast` leaves out lint and the sanitizers.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

mode=${1:-all}
start=$SECONDS
failed=()
skips_file=$(mktemp)
trap 'rm -f "$skips_file"' EXIT

step() { printf '\n=== %s  [%d s]\n' "$1" "$((SECONDS - start))"; }

# run_ctest <preset> [argument]...: runs the preset's tests and notes what was skipped.
run_ctest() {
  local preset=$1
  shift
  local junit="$PWD/build/$preset/junit.xml"
  rm -f "$junit"
  # Two at a time: most of them wait for a server most of the time (those that go at life's pace run alone). Whatever
  # else the machine does can disturb them: each has two more chances, and the log shows every run.
  ctest --preset "$preset" --parallel 2 --output-junit "$junit" --repeat until-pass:3 "$@" || failed+=("ctest $preset")
  python3 scripts/list-skips.py "$preset" "$junit" >>"$skips_file"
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

step "build: gcc"
cmake --preset dev -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
cmake --build --preset dev -- --quiet

step "unit and integration tests: gcc"
run_ctest dev -LE slow

step "build: what is shipped"
npm run --silent install

step "JavaScript tests"
node --test --test-reporter=tap tests/js/*.test.mjs 2>&1 | tee build/npm-test.tap || failed+=("npm test")
sed -n 's/^ *ok [0-9]* - \(.*# SKIP.*\)/npm test: \1/p' build/npm-test.tap >>"$skips_file"
npm run --silent test:types || failed+=("types")
npm run --silent lint:package || failed+=("publint")

if [ "$mode" = all ]; then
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
if [ -s "$skips_file" ]; then
  echo "Skipped:"
  sed 's/^/  /' "$skips_file"
  # A skip on the build machine means that something is no longer tested.
  if [ "${CI:-}" = true ] && grep -qvE -f <(grep -v '^#' tests/expected-skips.txt) "$skips_file"; then
    failed+=("unexpected skips")
  fi
fi
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "Everything passed."
