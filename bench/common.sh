# What the benchmarks share, sourced by each of them from the project's root:
# the commands they install, the Release kestrova they build when given none,
# and hyperfine run quietly.

# Installs each command that is missing from the Debian package of its name.
install_missing_commands() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" > /dev/null; then
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" > /dev/null
    fi
  done
}

# Builds the Release kestrova, without the tests, in build-bench.
build_release_kestrova() {
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
  cmake --build build-bench --target kestrova > /dev/null
}

# Runs hyperfine quietly: its notes on outliers would drown the figures, so its
# messages are shown only when it fails. Needs the scratch directory $scratch.
measure() {
  if ! hyperfine --shell=none --style none "$@" 2> "$scratch/hyperfine.log"; then
    cat "$scratch/hyperfine.log" >&2
    exit 1
  fi
}
