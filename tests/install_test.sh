#!/usr/bin/env bash
# Checks kestrova as its users meet it: installs it from a build tree into a
# temporary prefix, builds the CMake example against that prefix with Ninja and
# with Make, packs it as a .deb, which lintian checks, and as a .tar.gz and runs
# the packed command, builds a project that shares one version header with
# kestrova built from its sources and keeps its own build type, one that uses
# the options of kestrova_stamp, the README's Make, Ninja and Meson recipes, and
# a Windows program whose version resource comes from the header.
#
# Usage: tests/install_test.sh <kestrova build directory>

# A pipeline here ends in a grep that reads all of its input: grep -q stops at
# the first match and could kill the writer with SIGPIPE, failing the pipeline.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath "${1:?usage: $0 <kestrova build directory>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example and the shared-directory project compile without a warning.
export CFLAGS="-Wall -Wextra -Wpedantic -Werror"
# The recipes take the CI system's build number from it where it is set.
unset BUILD_NUMBER

# shellcheck source=tests/shell_checks.sh
source "$source_dir/tests/shell_checks.sh"

# Builds a CMake build tree with two jobs, shows its output and keeps it in
# "$work/build.log".
build() {
  cmake --build "$1" -j 2 2>&1 | tee "$work/build.log"
}

# The objects that the last build compiled, sorted, one a line.
compiled_objects() {
  grep -o 'Building C object [^ ]*' "$work/build.log" | cut -d' ' -f4 | sort
}

# Runs each program of the example and checks that hello was built as build $2
# and goodbye as build $3.
expect_example_builds() {
  local tree=$1 hello=$2 goodbye=$3
  expect_equal "hello in $tree" \
    "$(printf 'hello 1.00.%04d, build %d ($Revision: 1.00.%04d $)' "$hello" "$hello" "$hello")" \
    "$("$tree/hello" | sed -n 1p)"
  expect_equal "goodbye in $tree" \
    "$(printf 'goodbye 1.00.%04d, build %d ($Revision: 1.00.%04d $)' "$goodbye" "$goodbye" \
      "$goodbye")" "$("$tree/goodbye" | sed -n 1p)"
}

# Checks that a program that prints F_VER_STR and build_info, of a record that
# started at version 1.0, was built as build $2.
expect_printed_build() {
  local program=$1 build=$2
  expect_equal "$program" "$(printf '1.00.%04d $Revision: 1.00.%04d $' "$build" "$build")" \
    "$("$program")"
}

# The lines in the last build's output that a kestrova run printed first.
kestrova_banners() {
  grep -c 'build number stamper' "$work/build.log" || true
}

# The entries of a directory, dot files too, one a line.
entries() {
  ls -A "$1"
}

# The records, headers and witnesses of a build tree with their times and sizes.
stamped_files() {
  find "$1" \( -name '*.kestrova' -o -name kestrova.h -o -name '*.stamped' \) \
    -printf '%p %T@ %s\n' | sort
}

# Checks that the last build, in tree $1, did no work at all.
expect_no_work() {
  local tree=$1
  if [[ -f $tree/build.ninja ]]; then
    expect_equal "the output of a build with nothing changed in $tree" "ninja: no work to do." \
      "$(grep -v '^ninja: Entering' "$work/build.log")"
  else
    expect_equal "what a build with nothing changed in $tree did" "" \
      "$(grep -E 'Building|Linking|Stamping|build number stamper' "$work/build.log" || true)"
  fi
}

# The programs that the last build linked, sorted, one a line.
linked_programs() {
  grep -o 'Linking C executable [^ ]*' "$work/build.log" | cut -d' ' -f4 | sort
}

# Builds the example in $1 up to date: a build that changes nothing does no
# work, installing stamps nothing, and a change to what goes into one program
# counts one build of that program alone, compiling only what changed and what
# includes the header.
build_example_up_to_date() {
  local tree=$1 example=$2
  build "$tree"
  expect_example_builds "$tree" 1 1
  stamped_files "$tree" > "$work/stamped-before"
  build "$tree"
  expect_no_work "$tree"
  cmake --build "$tree" --target install 2>&1 | tee "$work/build.log"
  cmake --install "$tree" --prefix "$work/installed" | tee -a "$work/build.log"
  grep -E 'Stamping|build number stamper' "$work/build.log" && fail "installing stamped a build"
  expect_equal "the records and headers after a build with nothing changed" \
    "$(cat "$work/stamped-before")" "$(stamped_files "$tree")"
  expect_example_builds "$work/installed/bin" 1 1

  touch "$example/hello.c"
  build "$tree"
  expect_example_builds "$tree" 2 1
  expect_equal "objects compiled again for hello.c in $tree" "CMakeFiles/hello.dir/version.c.o
CMakeFiles/hello_main.dir/hello.c.o" "$(compiled_objects)"
  expect_equal "programs linked again for hello.c in $tree" hello "$(linked_programs)"

  touch "$example/greeting.h"
  build "$tree"
  expect_example_builds "$tree" 3 1
  expect_equal "objects compiled again for greeting.h in $tree" "CMakeFiles/greeting.dir/greeting.c.o
CMakeFiles/hello.dir/version.c.o
CMakeFiles/hello_main.dir/hello.c.o" "$(compiled_objects)"
  expect_equal "programs linked again for greeting.h in $tree" hello "$(linked_programs)"

  touch "$example/goodbye.c"
  build "$tree"
  expect_example_builds "$tree" 3 2
  expect_equal "programs linked again for goodbye.c in $tree" goodbye "$(linked_programs)"
  build "$tree"
  expect_no_work "$tree"

  # Cleaning deletes the headers and everything compiled, but the records and
  # their numbers stay, and the programs linked anew count a build.
  cmake --build "$tree" --target clean
  build "$tree"
  expect_example_builds "$tree" 4 3
}

echo "== install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix"
expect_equal "installed files" "bin/kestrova
lib/cmake/kestrova/kestrovaConfig.cmake
lib/cmake/kestrova/kestrovaConfigVersion.cmake
lib/cmake/kestrova/kestrovaTargets-release.cmake
lib/cmake/kestrova/kestrovaTargets.cmake
lib/cmake/kestrova/kestrova_stamp.cmake
lib/cmake/kestrova/kestrova_stamp_commands.sh
lib/cmake/kestrova/kestrova_stamp_merge.sh
lib/cmake/kestrova/kestrova_version.cmake
share/doc/kestrova/LICENSE
share/doc/kestrova/changelog.gz
share/doc/kestrova/copyright
share/man/man1/kestrova.1.gz" "$(cd "$prefix" && find . -type f | cut -c3- | sort)"
expect_stripped() {
  file "$1" | grep ', stripped' > /dev/null || fail "$1 is not stripped"
}
expect_stripped "$prefix/bin/kestrova"

echo "== the example built against it, up to date, with Ninja and with Make"
# A copy of the example, whose sources the test touches.
example=$work/example
cp -r "$source_dir/examples/cmake" "$example"
for generator in Ninja "Unix Makefiles"; do
  tree=$work/example-${generator// /-}
  cmake -S "$example" -B "$tree" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix"
  build_example_up_to_date "$tree" "$example"
  rm -rf "$work/installed"
done

echo "== packages"
packages=$work/packages
cpack --config "$build_dir/CPackConfig.cmake" -B "$packages"
deb=$(echo "$packages"/kestrova_*.deb)
tarball=$(echo "$packages"/kestrova-*.tar.gz)
[[ -f $deb && -f $tarball ]] || fail "cpack made no .deb or no .tar.gz"
dpkg-deb -c "$deb" | tee "$work/deb-contents"
for file in ./usr/bin/kestrova ./usr/share/man/man1/kestrova.1.gz \
  ./usr/lib/cmake/kestrova/kestrovaConfig.cmake ./usr/share/doc/kestrova/LICENSE \
  ./usr/share/doc/kestrova/copyright ./usr/share/doc/kestrova/changelog.gz \
  ./usr/share/lintian/overrides/kestrova; do
  grep -q " $file\$" "$work/deb-contents" || fail "the .deb holds no $file"
done
tar -tzf "$tarball" > "$work/tarball-contents"
for file in bin/kestrova share/doc/kestrova/LICENSE; do
  grep "^kestrova-[^/]*/$file\$" "$work/tarball-contents" > /dev/null ||
    fail "the .tar.gz holds no $file"
done
grep lintian "$work/tarball-contents" && fail "the .tar.gz holds lintian's overrides"

if command -v lintian > /dev/null; then
  lintian --fail-on error,warning "$deb"
else
  echo "SKIPPED: lintian not found (Debian: lintian), the .deb is not checked"
fi

dpkg-deb -x "$deb" "$work/deb"
expect_stripped "$work/deb/usr/bin/kestrova"
mkdir "$work/packed-project"
"$work/deb/usr/bin/kestrova" -a packed -p "$work/packed-project" | tee "$work/packed-run"
expect_equal "the packed kestrova's file version" 1.00.0000.0001 "$(sed -n 4p "$work/packed-run")"
grep -q '^#define F_VER_BUILD.*1$' "$work/packed-project/kestrova.h" ||
  fail "the packed kestrova wrote no header of build 1"

echo "== one header shared by two programs, kestrova built from its sources"
shared_tree=$work/shared
cmake -S "$source_dir/tests/shared_directory" -B "$shared_tree" -G Ninja
expect_equal "the build type of a project that builds kestrova" "CMAKE_BUILD_TYPE:STRING=" \
  "$(grep '^CMAKE_BUILD_TYPE:' "$shared_tree/CMakeCache.txt")"
expect_equal "kestrova's tests in a project that builds it" "Total Tests: 0" \
  "$(ctest --test-dir "$shared_tree/kestrova" -N | grep 'Total Tests')"
# Distinct versions show which application's numbers the header holds.
printf '[first]\nfile_major=3\nfile_build=10\nproduct_major=4\nproduct_build=10\n' \
  > "$shared_tree/versions/first.kestrova"
printf '[second]\nfile_major=5\nfile_build=20\nproduct_major=6\nproduct_build=20\n' \
  > "$shared_tree/versions/second.kestrova"
# What the builds below show may hold by chance of timing; the build graph
# shows that it always holds: one step stamps the directory's applications in
# turn, in the order of the calls, and neither program compiles before it.
step=$(ninja -C "$shared_tree" -t commands first_kestrova_stamp | grep -F -- " -a first ") ||
  fail "no one step stamps the shared directory"
expect_equal "the applications that the step stamps, in turn" "-a first
-a second" "$(grep -o -- '-a [a-z]*' <<< "$step")"
ninja -C "$shared_tree" -t commands first | grep -F -x -- "$step" > /dev/null ||
  fail "first can compile before second is stamped"
for build in 21 22; do
  build "$shared_tree"
  # second is stamped last, so both programs hold its numbers.
  for program in first second; do
    expect_equal "$program of the shared directory" \
      "5.00.00$build \$Revision: 6.00.00$build \$" "$("$shared_tree/$program")"
  done
  grep -q "^file_build=$((build - 10))\$" "$shared_tree/versions/first.kestrova" ||
    fail "first's record is not at build $((build - 10))"
  build "$shared_tree"
  expect_no_work "$shared_tree"
  # The programs' own source: a change to it stamps the directory again.
  touch "$source_dir/tests/shared_directory/print_version.c"
done
build "$shared_tree"
# A kestrova built anew stamps again too.
touch "$source_dir/tool/kestrova.cpp"
build "$shared_tree"
grep -q "^file_build=14\$" "$shared_tree/versions/first.kestrova" ||
  fail "a kestrova built anew stamped no build"

echo "== kestrova_stamp with a record in the source tree, a CI build number, QUIET and EVERY_BUILD"
options_source=$work/stamp-options
mkdir "$options_source"
cp "$source_dir/tests/stamp_options/CMakeLists.txt" \
  "$source_dir/tests/shared_directory/print_version.c" "$options_source/"
# kept's header holds the commit of the repository that its record is in.
git -C "$options_source" init -q
git -C "$options_source" add CMakeLists.txt print_version.c
git -C "$options_source" -c user.name=kestrova -c user.email=kestrova@example.com \
  commit -q -m "the stamp options"
options_tree=$work/stamp-options-build
# Configures the project, which shows the version that kept's record holds.
configure_options() {
  cmake -S "$options_source" -B "$options_tree" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" |
    tee "$work/configure.log"
}
configure_options -DCI_BUILD_NUMBER=4711
expect_equal "kept's version before its first build" "-- kept's record holds version 1.00.0000.0000" \
  "$(grep "kept's record" "$work/configure.log")"
for build in 1 2; do
  # A change to the programs' own source stamps all of them again.
  ((build == 1)) || touch "$options_source/print_version.c"
  build "$options_tree"
  expect_printed_build "$options_tree/kept" "$build"
  expect_printed_build "$options_tree/ci" 4711
  expect_printed_build "$options_tree/every" "$build"
  expect_printed_build "$options_tree/job" "$build"
  expect_printed_build "$options_tree/marked" "$build"
  # The mark reads back from the program, stripped as a package strips it.
  strip --strip-all "$options_tree/marked"
  expect_equal "marked's build mark" "$(printf 'marked\n1.00.0000.%04d\n1.00.0000.%04d' \
    "$build" "$build")" "$("$prefix/bin/kestrova" --what "$options_tree/marked" | sed -n '4,6p')"
  # Only ci's run shows: the others are stamped quietly.
  expect_equal "kestrova's runs in the build's output" 1 "$(kestrova_banners)"
done
# With nothing changed, only every, stamped on every build, counts.
build "$options_tree"
expect_printed_build "$options_tree/kept" 2
expect_printed_build "$options_tree/job" 2
expect_printed_build "$options_tree/every" 3
expect_equal "kestrova's runs in the build's output" 0 "$(kestrova_banners)"
expect_equal "kept's record directory in the source tree" "kept.kestrova
kestrova.lock" "$(entries "$options_source/version")"
[[ -f $options_tree/kestrova/kept/kestrova.h ]] || fail "kept's header is not in the build tree"
expect_equal "the commit in kept's header" \
  "#define VCS_COMMIT		\"$(git -C "$options_source" rev-parse HEAD)\"" \
  "$(grep '^#define VCS_COMMIT\s' "$options_tree/kestrova/kept/kestrova.h")"
# A new build tree counts on from the record in the source tree. Without a CI
# build number, ci counts up from its own record, which is new in this tree.
rm -rf "$options_tree"
configure_options
expect_equal "kept's version after two builds" "-- kept's record holds version 1.00.0000.0002" \
  "$(grep "kept's record" "$work/configure.log")"
build "$options_tree"
expect_printed_build "$options_tree/kept" 3
expect_printed_build "$options_tree/ci" 1
expect_equal "kestrova's runs in the build's output" 1 "$(kestrova_banners)"
# The tree stays configured while the CI job's number changes: each build takes
# the number of its own environment, and without one counts on. A build that
# changes no source needs stamp nothing, so one changes before each.
for build in 417 418 ""; do
  touch "$options_source/print_version.c"
  KESTROVA_TEST_BUILD_NUMBER=$build build "$options_tree"
  expect_printed_build "$options_tree/job" "${build:-419}"
done

echo "== kestrova_version by find_package, add_subdirectory and FetchContent"
# FetchContent downloads an archive of the sources, as from a release.
tar -C "$source_dir" --exclude=./build\* --exclude=./.git -czf "$work/kestrova-source.tar.gz" .
# Configures the project in $1 from kestrova of $2 (package, subdirectory or
# fetch), with CMake's further arguments, and keeps what CMake printed in "$work/configure.log".
configure_version() {
  local source=$1 from=$2
  shift 2
  cmake -S "$source" -B "$source/build" -G Ninja -DKESTROVA_FROM="$from" \
    -DCMAKE_PREFIX_PATH="$prefix" -DKESTROVA_SOURCE="$source_dir" \
    -DKESTROVA_URL="file://$work/kestrova-source.tar.gz" "$@" > "$work/configure.log" 2>&1
}
# The versions that the last configuration showed.
shown_versions() {
  grep -- '^-- app ' "$work/configure.log"
}
for from in package subdirectory fetch; do
  source=$work/configure-version-$from
  mkdir "$source"
  cp "$source_dir/tests/configure_version/CMakeLists.txt" \
    "$source_dir/tests/shared_directory/print_version.c" "$source/"
  # Without a record, the versions a new record starts from.
  configure_version "$source" "$from" || { cat "$work/configure.log"; fail "$from: configure"; }
  expect_equal "$from: versions without a record" "-- app FILE 1.00.0000.0000 1 0 0 0
-- app PRODUCT 1.00.0000.0000 1 0 0 0" "$(shown_versions)"
  build "$source/build"
  expect_printed_build "$source/build/app" 1
  printf '[app]\nfile_major=2\nfile_minor=1\nfile_revision=3\nfile_build=41\nproduct_major=4\nproduct_minor=5\nproduct_revision=6\nproduct_build=0x2A\n' \
    > "$source/version/app.kestrova"
  configure_version "$source" "$from" || { cat "$work/configure.log"; fail "$from: configure"; }
  expect_equal "$from: versions of a record" "-- app FILE 2.01.0003.0041 2 1 3 41
-- app PRODUCT 4.05.0006.0042 4 5 6 42" "$(shown_versions)"
  # A record that can't be read stops the configuration with kestrova's message.
  rm "$source/version/app.kestrova"
  mkdir "$source/version/app.kestrova"
  if configure_version "$source" "$from"; then
    fail "$from: a directory in the record's place configured"
  fi
  # CMake wraps its messages' lines.
  tr -s '\n ' '  ' < "$work/configure.log" |
    grep -F "Couldn't open file $source/version/app.kestrova (r)" > /dev/null ||
    { cat "$work/configure.log"; fail "$from: no message of kestrova's"; }
done

echo "== a Windows program cross-built with MinGW-w64 and stamped by this machine's kestrova"
# Copies the configure-time project to $work/cross-$1 and cross-configures it
# from kestrova of $1, with CMake's further arguments.
configure_cross() {
  local from=$1 source=$work/cross-$1
  shift
  mkdir -p "$source"
  cp "$source_dir/tests/configure_version/CMakeLists.txt" \
    "$source_dir/tests/shared_directory/print_version.c" "$source/"
  configure_version "$source" "$from" --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" "$@"
}
# Builds the cross project of $1 twice and checks that app.exe, a Windows
# program, was stamped as build 2 and holds the record's versions.
expect_cross_builds() {
  local tree=$work/cross-$1/build
  build "$tree"
  touch "$work/cross-$1/print_version.c"
  build "$tree"
  file "$tree/app.exe" | grep 'PE32+ executable' > /dev/null || fail "$1: app.exe is no Windows program"
  grep -a 'Revision: 1.00.0002 ' "$tree/app.exe" > /dev/null || fail "$1: app.exe is not build 2"
  grep '^file_build=2$' "$work/cross-$1/version/app.kestrova" > /dev/null ||
    fail "$1: the record is not at build 2"
}
cross_test() {
  # find_package finds the package of this machine, though the toolchain file
  # looks for packages in the MinGW-w64 tree only.
  configure_cross package || { cat "$work/configure.log"; fail "cross package: configure"; }
  expect_equal "cross package: versions" "-- app FILE 1.00.0000.0000 1 0 0 0
-- app PRODUCT 1.00.0000.0000 1 0 0 0" "$(shown_versions)"
  expect_cross_builds package
  # From the sources, the kestrova they build runs on Windows only: without one
  # for this machine, CMake stops and says how to give one.
  if PATH=/usr/bin:/bin configure_cross subdirectory -DCMAKE_PREFIX_PATH=; then
    fail "a cross build from kestrova's sources configured without a kestrova for this machine"
  fi
  tr -s '\n ' '  ' < "$work/configure.log" | grep -F -- "-DKESTROVA_HOST_EXECUTABLE=" > /dev/null ||
    { cat "$work/configure.log"; fail "the cross build doesn't say how to give a kestrova"; }
  rm -rf "$work/cross-subdirectory"
  # With one on the PATH, or named, it runs that one.
  PATH="$prefix/bin:$PATH" configure_cross subdirectory -DCMAKE_PREFIX_PATH= ||
    { cat "$work/configure.log"; fail "cross subdirectory: configure"; }
  expect_cross_builds subdirectory
  configure_cross fetch -DKESTROVA_HOST_EXECUTABLE="$prefix/bin/kestrova" ||
    { cat "$work/configure.log"; fail "cross fetch: configure"; }
  expect_cross_builds fetch
}
if command -v x86_64-w64-mingw32-gcc-posix > /dev/null; then
  cross_test
else
  echo "SKIPPED: the cross build needs MinGW-w64 (Debian: gcc-mingw-w64-x86-64-posix)"
fi

# Checks that foo and bar of tests/recipes, in directory $1, were built as
# builds $2 and $3.
expect_recipe_builds() {
  expect_equal "foo in $1" "$(printf '1.00.%04d 42' "$2")" "$("$1/foo")"
  expect_equal "bar in $1" "$(printf 'bar 1.00.%04d 42' "$3")" "$("$1/bar")"
}

# The changes that the recipe tests make one after another, each a file of the
# project that is touched and the programs that it stamps; none is a build
# with nothing changed.
recipe_changes=(":" "main.c:foo" "bar.c:bar" "util.c:foo bar" "util.h:foo bar"
  "foo_version.c:foo" "bar.kestrova:bar" ":")

echo "== the README's Make and Ninja recipes: two programs, every change counted once"
# Builds tests/recipes with the tool $1 in a copy of its own: a build with
# nothing changed does no work, and a change to a source, a header that one
# includes or a record stamps one build of each program that it goes into.
# A clean, `make clean` or `ninja -t clean`, leaves the sources and the records
# alone, and the next build stamps each program anew.
recipe_test() {
  local tool=$1 source=$work/recipe-$1 change file foo=1 bar=1 sources
  cp -r "$source_dir/tests/recipes" "$source"
  sources=$(entries "$source")
  (cd "$source" && PATH="$prefix/bin:$PATH" "$tool") > "$work/build.log"
  expect_recipe_builds "$source" 1 1
  for change in "${recipe_changes[@]}" "clean:foo bar" ":"; do
    file=${change%%:*}
    if [[ $file == clean ]]; then
      (cd "$source" && if [[ $tool == make ]]; then make clean; else ninja -t clean; fi)
      expect_equal "what $tool's clean left" "$(printf '%s\n' "$sources" bar.kestrova foo.kestrova \
        kestrova.lock | sort)" "$(entries "$source" | grep -v '^\.ninja_' | sort)"
    elif [[ -n $file ]]; then
      touch "$source/$file"
    fi
    [[ " ${change#*:} " != *" foo "* ]] || foo=$((foo + 1))
    [[ " ${change#*:} " != *" bar "* ]] || bar=$((bar + 1))
    (cd "$source" && PATH="$prefix/bin:$PATH" "$tool") 2>&1 | tee "$work/build.log"
    expect_recipe_builds "$source" "$foo" "$bar"
    if [[ -z $file ]]; then
      expect_equal "$tool with nothing changed" "$(
        [[ $tool == make ]] && echo "make: Nothing to be done for 'all'." ||
          echo "ninja: no work to do.")" "$(cat "$work/build.log")"
    fi
  done
}
recipe_test make
recipe_test ninja

echo "== Meson: programs that compile their own sources and link a shared library"
# Builds tests/meson, with the sources of tests/recipes: a build with nothing
# changed does no work, and a change to a program's own sources, a header that
# they include, its link_args, the interface of the shared library that it
# links, its version source or its record counts one build of it. A change
# inside the library's function links no program again, as in Meson without
# kestrova. After every build, a program whose bytes changed carries a number
# one more than before, and a program that counted no build was not linked.
# Meson's regeneration alone counts nothing, and the records and their
# numbers outlive a clean, which deletes the headers.
meson_changes=(":" "main.c:foo" "bar.c:bar" "util.c:" "interface:foo bar" "util.h:foo bar"
  "foo_version.c:foo" "bar.kestrova:bar" "link_args:foo" "meson.build:" ":" "clean:foo bar")
meson_test() {
  local source=$work/meson tree=$work/meson-build change file foo=1 bar=1 program
  local -A sums numbers
  # Meson finds kestrova again whenever it regenerates the build.
  local PATH="$prefix/bin:$PATH"
  cp -r "$source_dir/tests/meson" "$source"
  cp "$source_dir"/tests/recipes/*.[ch] "$source/"
  meson setup "$tree" "$source"
  ninja -C "$tree"
  expect_recipe_builds "$tree" 1 1
  for change in "${meson_changes[@]}"; do
    for program in foo bar; do
      sums[$program]=$(sha256sum < "$tree/$program")
      numbers[$program]=$(grep -o '^#define F_VER_BUILD.*' "$tree/${program}_version.h")
    done
    file=${change%%:*}
    if [[ $file == clean ]]; then
      ninja -C "$tree" clean
      [[ ! -e $tree/foo_version.h ]] || fail "ninja clean left foo's header"
    elif [[ $file == interface ]]; then
      printf 'int other_answer(void);\nint other_answer(void) { return 43; }\n' >> "$source/util.c"
    elif [[ $file == link_args ]]; then
      sed -i "s/^foo_link_args = \['-Wl,--as-needed'\]$/foo_link_args = ['-Wl,--as-needed', '-Wl,-z,now']/" \
        "$source/meson.build"
      grep -q -- "-Wl,-z,now" "$source/meson.build" || fail "no foo_link_args in tests/meson"
    elif [[ -n $file ]]; then
      touch "$source/$file"
    fi
    [[ " ${change#*:} " != *" foo "* ]] || foo=$((foo + 1))
    [[ " ${change#*:} " != *" bar "* ]] || bar=$((bar + 1))
    ninja -C "$tree" | tee "$work/build.log"
    expect_recipe_builds "$tree" "$foo" "$bar"
    [[ $file == clean ]] || for program in foo bar; do
      if [[ $(sha256sum < "$tree/$program") != "${sums[$program]}" ]]; then
        [[ $(grep -o '^#define F_VER_BUILD.*' "$tree/${program}_version.h") != \
          "${numbers[$program]}" ]] || fail "$program changed after $change without a new build"
      elif [[ " ${change#*:} " != *" $program "* ]]; then
        ! grep -q "Linking target $program\$" "$work/build.log" ||
          fail "$change linked $program again, without a new build"
      fi
    done
    expect_equal "Meson with nothing changed after $change" "ninja: no work to do." \
      "$(ninja -C "$tree" | grep -v '^ninja: Entering')"
  done
  readelf -d "$tree/foo" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "foo was not linked with -z now"
  [[ -f $tree/foo_version.h && -f $tree/bar_version.h ]] ||
    fail "the headers are not in the build directory"
  expect_equal "the records in the source tree" "bar.kestrova
foo.kestrova
kestrova.lock" "$(entries "$source" | grep -E 'kestrova')"
}
if command -v meson > /dev/null; then
  meson_test
else
  echo "SKIPPED: the Meson test needs meson (Debian: meson)"
fi

echo "== a Windows program's version resource follows its header, with MinGW-w64"
# The version numbers of a Windows program's VERSIONINFO, as the resource
# compiler reads them back from the program.
resource_version() {
  x86_64-w64-mingw32-windres -i "$1" -O rc | sed -n 's/^ FILEVERSION \(.*\)$/\1/p'
}

# Builds tests/windows_resource for Windows with the generator $1, twice with a
# change in between, and checks that the program's VERSIONINFO always holds the
# numbers of the header it was built with.
windows_resource_test() {
  local generator=$1 source=$work/windows-resource tree=$work/windows-resource-${1// /-} build
  rm -rf "$source"
  cp -r "$source_dir/tests/windows_resource" "$source"
  cp "$source_dir/examples/windows/version.rc" "$source/"
  # A cross build finds no package outside the target's root unless told where.
  cmake -S "$source" -B "$tree" -G "$generator" --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -Dkestrova_DIR="$prefix/lib/cmake/kestrova"
  for build in 1 2; do
    ((build == 1)) || touch "$source/app.c"
    build "$tree"
    expect_equal "the VERSIONINFO of build $build ($generator)" "1, 0, 0, $build" \
      "$(resource_version "$tree/app.exe")"
    grep -q "^#define F_VER_BUILD.*[^0-9]$build\$" "$tree/kestrova/app/kestrova.h" ||
      fail "app's header is not at build $build"
  done
  build "$tree"
  expect_no_work "$tree"
}
if command -v x86_64-w64-mingw32-gcc-posix > /dev/null; then
  windows_resource_test Ninja
  windows_resource_test "Unix Makefiles"
else
  echo "SKIPPED: the Windows resource test needs MinGW-w64" \
    "(Debian: g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)"
fi

echo "== install test passed"
