# The checks that the shell tests share: sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Fails unless the two texts, named by the first argument, are equal.
expect_equal() {
  local what=$1 expected=$2 actual=$3
  [[ $actual == "$expected" ]] || fail "$what: expected [$expected], got [$actual]"
}
