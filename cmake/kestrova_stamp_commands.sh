#!/bin/sh
# A step of kestrova_stamp: keeps the lines of compile_commands.json that
# compile the stamped targets' objects, which hold the exact command of each,
# in a file that it rewrites only when one of them changed. The stamp depends
# on that file, so a changed compile setting, the target's, a source's or the
# directory's, stamps a new build. Touches its witness when it is done.
#
#   sh kestrova_stamp_commands.sh <compile_commands.json> <commands file> <witness>
#                                 <objects directory>...
#
# An objects directory is the part of an object's path that names its target,
# such as CMakeFiles/app.dir/, and its configuration after it where there are
# several.
compile_commands=$1
commands=$2
witness=$3
shift 3
# A directory is named after a space, a quote or a / in the file, so that
# app.dir/ doesn't match myapp.dir/.
for directory; do
  set -- "$@" -e " $directory" -e "\"$directory" -e "/$directory"
  shift
done
grep -F "$@" "$compile_commands" > "$commands.new"
if [ $? -gt 1 ]; then
  exit 1
fi
if cmp -s "$commands.new" "$commands"; then
  rm -f "$commands.new"
else
  mv -f "$commands.new" "$commands"
fi
touch "$witness"
