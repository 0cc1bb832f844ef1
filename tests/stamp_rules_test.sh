#!/usr/bin/env bash
# Checks the rules of kestrova_stamp as a project meets them, against kestrova
# installed from a build tree into a temporary prefix: its keywords take any
# value, as the README's CI line needs, and a keyword without one stops the
# configuration; a version set by hand, or a record edited, reaches the next
# build; and every change to what goes into a program counts one build of it
# (tests/stamp_property_test.py with tests/stamp_rules).
#
# Usage: tests/stamp_rules_test.sh <kestrova build directory>

set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath "${1:?usage: $0 <kestrova build directory>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset BUILD_NUMBER

# shellcheck source=tests/shell_checks.sh
source "$source_dir/tests/shell_checks.sh"

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" > /dev/null

# The README's CMake recipe, as a whole project in $1 with the sources of
# tests/recipes and a version.c that includes kestrova.h, foo's kestrova_stamp
# line replaced by $2.
make_readme_project() {
  local project=$1 stamp_line=$2
  mkdir -p "$project"
  cp "$source_dir"/tests/recipes/*.[ch] "$project/"
  printf '#include "kestrova.h"\n\nconst char* version(void) { return F_VER_STR; }\n' \
    > "$project/version.c"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(readme_recipe LANGUAGES C)'
    # The first cmake block of the README's CMake section.
    sed -n '/^### CMake$/,/^### Make$/p' "$source_dir/README.md" |
      awk '/^```cmake$/ { block++; next } /^```$/ { done = 1 } block == 1 && !done' |
      awk -v line="$stamp_line" '/^kestrova_stamp\(foo APPLICATION foo\)$/ { print line; next } 1'
  } > "$project/CMakeLists.txt"
  grep -q '^add_executable(foo ' "$project/CMakeLists.txt" || fail "no CMake recipe in the README"
  grep -qF "$stamp_line" "$project/CMakeLists.txt" || fail "no kestrova_stamp of foo in the README"
}

# Configures the project in $1, with Ninja unless CMake's further arguments
# name another generator.
configure() {
  local project=$1
  shift
  cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" \
    > "$work/configure.log" 2>&1
}

# Checks that configuring the project in $1 fails with a message holding $3,
# read with its lines joined; $2 says what was configured.
expect_refused() {
  local project=$1 what=$2 message=$3
  if configure "$project"; then
    fail "$what configured"
  fi
  tr -s '\n ' '  ' < "$work/configure.log" | grep -F -- "$message" > /dev/null ||
    { cat "$work/configure.log"; fail "$what: no such message"; }
}

# Checks that the last build of tree $1, of a project with nothing changed,
# did no work.
expect_no_work() {
  if [[ -f $1/build.ninja ]]; then
    expect_equal "a build with nothing changed in $1" "ninja: no work to do." \
      "$(grep -v '^ninja: Entering' "$work/build.log")"
  else
    expect_equal "what a build with nothing changed in $1 did" "" \
      "$(grep -E 'Building|Linking|Stamping|build number stamper' "$work/build.log" || true)"
  fi
}

kestrova=$prefix/bin/kestrova
for generator in Ninja "Unix Makefiles"; do
  echo "== $generator: the README's CI line, copied from the README, with BUILD_NUMBER set"
  ci_line=$(grep '^kestrova_stamp(foo .*BUILD_NUMBER_VARIABLE BUILD_NUMBER' "$source_dir/README.md")
  [[ -n $ci_line ]] || fail "the README shows no CI line"
  ci=$work/ci-${generator// /-}
  make_readme_project "$ci" "$ci_line"
  configure "$ci" -G "$generator" || { cat "$work/configure.log"; fail "the CI line: configure"; }
  BUILD_NUMBER=500 cmake --build "$ci/build" > "$work/build.log"
  expect_equal "foo of the CI line with BUILD_NUMBER=500" "1.00.0500 42" "$("$ci/build/foo")"
  # Without the variable, the next build counts on from the record.
  touch "$ci/main.c"
  cmake --build "$ci/build" > "$work/build.log"
  expect_equal "foo of the CI line without BUILD_NUMBER" "1.00.0501 42" "$("$ci/build/foo")"

  echo "== $generator: versions set by hand reach the next build, which counts one"
  record=$ci/version/foo.kestrova
  # Builds the CI project, checks that foo prints $1, and that a second build
  # does no work.
  expect_next_build() {
    cmake --build "$ci/build" > "$work/build.log"
    expect_equal "foo after $2" "$1 42" "$("$ci/build/foo")"
    cmake --build "$ci/build" > "$work/build.log"
    expect_no_work "$ci/build"
  }
  # The README's release workflow, copied from the README and run in the
  # project's source directory: a release's version, set ahead of its build.
  release_line=$(grep '^kestrova --keep-build -a foo -p version ' "$source_dir/README.md")
  [[ -n $release_line ]] || fail "the README shows no release line"
  (cd "$ci" && PATH="$prefix/bin:$PATH" && eval "$release_line") > /dev/null
  expect_equal "the record's build after --keep-build" "file_build=501" "$(grep file_build "$record")"
  [[ ! -e $ci/version/kestrova.h ]] || fail "--keep-build wrote a header"
  expect_next_build "2.01.0502" "--keep-build"
  sed -i 's/^file_minor=.*/file_minor=9/; s/^file_build=.*/file_build=900/' "$record"
  expect_next_build "2.09.0901" "an edit of the record"
  "$kestrova" -q -a foo -p "$ci/version" -o "$work" -b 1000
  expect_next_build "2.09.1001" "-b by hand"
  # A deleted record starts again, rather than failing the build.
  rm "$record"
  expect_next_build "1.00.0001" "the record was deleted"
done

echo "== keywords take any value; one without a value, a name that CMake can't carry or a target that isn't linked stops the configuration"
# Each case: the arguments after "kestrova_stamp(foo", and then either the
# file that the first build writes, or "fails:" and the configuration's message.
cases=(
  'APPLICATION GIT)|build/kestrova/foo/GIT.kestrova'
  'APPLICATION foo DIRECTORY QUIET)|build/QUIET/foo.kestrova'
  'APPLICATION QUIET RECORD_DIRECTORY EVERY_BUILD)|EVERY_BUILD/QUIET.kestrova'
  'APPLICATION foo BUILD_NUMBER 0)|build/kestrova/foo/foo.kestrova'
  'APPLICATION foo BUILD_NUMBER "")|build/kestrova/foo/foo.kestrova'
  'APPLICATION foo BUILD_NUMBER ${UNSET_NUMBER})|fails:BUILD_NUMBER needs a value after it'
  'APPLICATION foo BUILD_NUMBER ${UNSET_NUMBER} QUIET)|fails:BUILD_NUMBER takes a build number, not "QUIET"'
  'APPLICATION)|fails:APPLICATION needs a value after it'
  'QUIET APPLICATION foo DIRECTORY)|fails:DIRECTORY needs a value after it'
  'APPLICATION foo GIT VERBOSE)|fails:unexpected argument "VERBOSE"'
  'APPLICATION foo BUILD_NUMBER 4 BUILD_NUMBER_VARIABLE N)|fails:can'"'"'t be combined'
  'APPLICATION "a;b")|fails:APPLICATION "a;b" can'"'"'t be a name'
  'APPLICATION a/b)|fails:APPLICATION "a/b" can'"'"'t be a name'
  'APPLICATION foo DIRECTORY "it'"'"'s")|fails:Ninja can'"'"'t read the path'
)
for case in "${cases[@]}"; do
  arguments=${case%%|*} expected=${case#*|}
  project=$work/keywords
  rm -rf "$project"
  make_readme_project "$project" "kestrova_stamp(foo $arguments"
  if [[ $expected == fails:* ]]; then
    expect_refused "$project" "kestrova_stamp(foo $arguments" "${expected#fails:}"
    continue
  fi
  configure "$project" || { cat "$work/configure.log"; fail "kestrova_stamp(foo $arguments"; }
  cmake --build "$project/build" > "$work/build.log"
  [[ -f $project/$expected ]] || fail "kestrova_stamp(foo $arguments wrote no $expected"
done
# A target that the project doesn't link, here one imported, is refused.
project=$work/keywords
rm -rf "$project"
make_readme_project "$project" 'kestrova_stamp(kestrova::kestrova APPLICATION k)'
expect_refused "$project" "kestrova_stamp of an imported target" "is an imported or alias EXECUTABLE"

# BUILD_NUMBER 0 stamps 0, rather than counting up.
project=$work/keywords
rm -rf "$project"
make_readme_project "$project" 'kestrova_stamp(foo APPLICATION foo BUILD_NUMBER 0)'
configure "$project" || { cat "$work/configure.log"; fail "BUILD_NUMBER 0: configure"; }
for change in "" main.c; do
  [[ -z $change ]] || touch "$project/$change"
  cmake --build "$project/build" > "$work/build.log"
  expect_equal "foo of BUILD_NUMBER 0" "1.00.0000 42" "$("$project/build/foo")"
done

echo "== whatever policy version a project declares, a change counts one build and no change none"
for version in 3.5 3.10 3.16 3.19; do
  for generator in Ninja "Unix Makefiles"; do
    project=$work/policy
    rm -rf "$project"
    make_readme_project "$project" 'kestrova_stamp(foo APPLICATION foo)'
    sed -i "s/^cmake_minimum_required(VERSION 3.25)$/cmake_minimum_required(VERSION $version)/" \
      "$project/CMakeLists.txt"
    configure "$project" -G "$generator" || { cat "$work/configure.log"; fail "$version: configure"; }
    for build in 1 2; do
      cmake --build "$project/build" > "$work/build.log"
      expect_equal "foo of a project of $version, $generator" "1.00.000$build 42" \
        "$("$project/build/foo")"
      cmake --build "$project/build" > "$work/build.log"
      expect_no_work "$project/build"
      touch "$project/util.h"
    done
  done
done

echo "== Ninja: a subdirectory that stamps counts; one whose name needs quotes in a shell is refused"
# Each case: the subdirectory, and "" or the message that refuses it.
# shellcheck disable=SC2016 # the $ of a directory's name
cases=(
  'sub|'
  'it$a|CMake loses the $ of the binary directory'
  'it (1)|CMake quotes the dependency files of the objects of foo in it (1)'
)
for case in "${cases[@]}"; do
  sub=${case%%|*} expected=${case#*|}
  project=$work/quoted
  rm -rf "$project"
  make_readme_project "$project/$sub" 'kestrova_stamp(foo APPLICATION foo)'
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(quoted LANGUAGES C)\nadd_subdirectory("%s")\n' \
    "$sub" > "$project/CMakeLists.txt"
  if [[ -n $expected ]]; then
    expect_refused "$project" "a directory named $sub" "$expected"
    continue
  fi
  configure "$project" || { cat "$work/configure.log"; fail "$sub: configure"; }
  cmake --build "$project/build" > "$work/build.log"
  # The build that first compiles main.c with the new header tells the stamp
  # of it, so that the header's edit counts too.
  echo '/* new */' > "$project/$sub/new.h"
  sed -i '1i #include "new.h"' "$project/$sub/main.c"
  for build in 2 3; do
    cmake --build "$project/build" > "$work/build.log"
    expect_equal "foo in $sub" "1.00.000$build 42" "$("$project/build/$sub/foo")"
    cmake --build "$project/build" > "$work/build.log"
    expect_no_work "$project/build"
    touch "$project/$sub/new.h"
  done
done

# One number, one binary: every way into a program counts, with each
# generator, and each configuration of a multi-config one gets numbers of its own.
for generator in Ninja "Unix Makefiles" "Ninja Multi-Config"; do
  echo "== $generator: every change to what goes into a program counts one build"
  python3 "$source_dir/tests/stamp_property_test.py" "$prefix" "$source_dir/tests/stamp_rules" \
    "$work/property" "$generator"
done

echo "== stamp rules test passed"
