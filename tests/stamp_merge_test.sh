#!/usr/bin/env bash
# Checks kestrova_stamp_merge.sh, which merges the objects' dependency files
# into the stamp's depfile before a stamped target links: what it writes, that
# it rewrites nothing when nothing changed, that it adds the rule that make
# reads, that with a mark of unmerged changes it merges only while the mark
# is there, and that a merge that can't put its depfile in place fails and
# leaves the old one and no other file behind.
#
# Usage: tests/stamp_merge_test.sh <source directory>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
merge=$source_dir/cmake/kestrova_stamp_merge.sh
# shellcheck source=tests/shell_checks.sh
source "$source_dir/tests/shell_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Two objects whose dependency files name a source, a header in a directory
# with a space, one with an escaped # and $, a line continued on the next, the
# system's headers that both include, and the stamp's own header. The
# compiler names an object as it was told to, spaces unescaped.
mkdir objs
cat > objs/a.o.d << 'EOF'
sub dir/objs/a.o: /src/a.c /src/dir\ x/a.h \
 /usr/include/stdio.h \
 /build/kestrova/kestrova.h
EOF
cat > objs/b.o.d << 'EOF'
objs/b.o: /src/b.c /src/\#b$$.h \
 /usr/include/stdio.h
EOF
printf '%s\n' objs/a.o objs/b.o > objects
# What the depfile leaves out: the header and the sources, named by the stamp.
printf '%s\n' /build/kestrova/kestrova.h /src/a.c /src/b.c > named
printf '%s\n' 'CMakeFiles/s/app.record' > records
merged='CMakeFiles/s/stamped: \
  /src/dir\ x/a.h \
  /usr/include/stdio.h \
  /src/\#b$$.h \
  CMakeFiles/s/app.record'

arguments=("$work/stamped.d" CMakeFiles/s/stamped "$work/named" "$work/objects" .d
  "$work/records")
run_merge() {
  sh "$merge" "${arguments[@]}" "$@"
}

echo "== the depfile names every file that the objects read, each once, escapes and all"
run_merge
expect_equal "merged depfile" "$merged" "$(cat stamped.d)"

echo "== nothing changed: the depfile is not written again"
before=$(stat -c '%i %Y' stamped.d)
sleep 1
run_merge
expect_equal "the depfile's inode and time" "$before" "$(stat -c '%i %Y' stamped.d)"

echo "== with Makefiles the rule goes into make's dependencies too, when it changed"
rm stamped.d
run_merge --make "$work/depend.make" 'CMakeFiles/s/stamped'
run_merge --make "$work/depend.make" 'CMakeFiles/s/stamped'
expect_equal "make's dependencies" "$merged" "$(cat depend.make)"

echo "== with a mark, only a depfile marked unmerged, taken or lost is merged, and the mark goes"
cp objs/b.o.d b.o.d.saved
gated=("${arguments[@]}" --unmerged "$work/unmerged")
printf 'objs/b.o: /src/c.h\n' > objs/b.o.d
sh "$merge" "${gated[@]}"
expect_equal "the depfile, not marked" "$merged" "$(cat stamped.d)"
with_c='CMakeFiles/s/stamped: \
  /src/dir\ x/a.h \
  /usr/include/stdio.h \
  /src/c.h \
  CMakeFiles/s/app.record'
# Marked by a compile, by a merge cut short, by both, and a depfile deleted
# by hand.
for mark in unmerged unmerged.taken.123 "unmerged unmerged.taken.123" ""; do
  cp b.o.d.saved objs/b.o.d
  if [[ -n $mark ]]; then
    sh "$merge" "${arguments[@]}"
    for file in $mark; do
      : > "$file"
    done
  else
    rm stamped.d
  fi
  printf 'objs/b.o: /src/c.h\n' > objs/b.o.d
  sh "$merge" "${gated[@]}"
  expect_equal "the depfile, marked by '$mark'" "$with_c" "$(cat stamped.d)"
  marks=(unmerged*)
  [[ ${marks[*]} == "unmerged*" ]] || fail "the marks ${marks[*]} are left after the merge"
done
cp b.o.d.saved objs/b.o.d
run_merge
expect_equal "the depfile, merged again" "$merged" "$(cat stamped.d)"

if sh "$merge" "${arguments[@]}" --unmerge "$work/unmerged" 2> /dev/null; then
  fail "the merge took an unknown argument"
fi

echo "== a merge that can't put its depfile in place fails and leaves the old one"
if ! command -v strace > /dev/null; then
  echo "SKIPPED: strace is missing (Debian: strace)"
  exit 0
fi
printf 'objs/b.o: /src/c.h\n' > objs/b.o.d
if strace -f -o /dev/null -e inject=rename,renameat,renameat2:error=EIO true 2> /dev/null; then
  if strace -f -o /dev/null -e inject=rename,renameat,renameat2:error=EIO \
    sh "$merge" "${arguments[@]}" 2> /dev/null; then
    fail "the merge succeeded though its depfile could not be renamed"
  fi
else
  echo "SKIPPED: strace can't inject system call errors here"
  exit 0
fi
expect_equal "the depfile after a failed merge" "$merged" "$(cat stamped.d)"
files=(stamped*)
expect_equal "the files beside it after a failed merge" "stamped.d" "${files[*]}"
echo "== stamp merge test passed"
