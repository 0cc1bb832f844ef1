#!/bin/sh
# A step of kestrova_stamp that each stamped target runs before it is linked,
# once its sources are compiled: writes the depfile of the stamp, which names
# every file that the compiler read for each of the targets' objects, as the
# dependency files it wrote say, and the records of the applications. The
# build tool runs the stamp again when one of them changes. The depfile is
# rewritten only when what it names changed.
#
#   sh kestrova_stamp_merge.sh <depfile> <rule> <named> <objects> <suffix> <records>
#                              [--unmerged <unmerged> | --make <make dependencies> <make rule>]
#
# <rule> is the stamp's witness as the depfile names it. <named> lists the
# files that the depfile leaves out, one to a line, as a dependency file names
# them: the header that the stamp writes, which is no input of it, and the
# sources that the stamp depends on by name. <objects> lists the targets'
# objects, one to a line; the dependency file of each is its name followed by
# <suffix>. <records> lists the records, one to a line, as a depfile names
# them. The dependency files name paths with the escapes of a make rule,
# which the depfile keeps.
#
# With --unmerged, for Ninja, whose compiles tell when a dependency file
# changed, <unmerged> is the file whose presence says so, made by the compiles
# and by CMake when it configures: without it, and with the depfile in place,
# nothing is merged, which spares most links the merge. A merge takes the mark
# by renaming it to <unmerged>.taken.<its process>, and removes it once its
# depfile is in place: a compile that marks the depfile anew meanwhile marks
# it for the next link. A mark taken by a merge that was cut short, or that
# still runs, is a mark too; a merge that sees it reads after it was taken,
# and so removes it as well. Otherwise every call merges.
#
# With --make, for Makefiles, which read a depfile only at the end of a build,
# the rule is added to <make dependencies>, the file of the target's
# dependencies that make reads, as well, with the witness named <make rule>.
depfile=$1
rule=$2
named=$3
objects=$4
suffix=$5
records=$6
unmerged=
make_dependencies=
make_rule=
case ${7:-} in
  '') ;;
  --unmerged) unmerged=$8 ;;
  --make)
    make_dependencies=$8
    make_rule=$9
    ;;
  *)
    echo "kestrova_stamp_merge.sh: unexpected argument \"$7\"" >&2
    exit 2
    ;;
esac
if [ -n "$unmerged" ]; then
  # The positional parameters now hold the marks that merges took.
  set -- "$unmerged".taken.*
  if [ ! -e "$unmerged" ] && [ ! -e "$1" ] && [ -e "$depfile" ]; then
    exit 0
  fi
  taken=$unmerged.taken.$$
  if [ -e "$unmerged" ]; then
    mv -f "$unmerged" "$taken" 2> /dev/null || :
  fi
fi
# The targets of a step may be linked at once, each merging for all. The new
# depfile is left behind only by a merge that failed: rm runs only then, as
# each program that the merge starts costs the link as much as its work.
new=$depfile.$$.new
trap 'if [ -e "$new" ]; then rm -f "$new"; fi' EXIT

# One awk reads the dependency files and the depfile, and writes the new
# depfile beside it only when what it names changed.
#
# The names that follow a rule's colon, each once in the order first read,
# each on a line of its own after a \: the names of rules (ending in :) and
# those of <named> left out. An escaped space is kept apart from those that
# separate names, and a line that ends in a \ goes on on the next. The
# objects' dependency files repeat the same lines, the system's headers
# above all, which are read once. The paths reach it through the
# environment, which keeps their backslashes as they stand.
depfile=$depfile rule=$rule new=$new suffix=$suffix \
  make_dependencies=$make_dependencies make_rule=$make_rule awk '
  function add(name) {
    if (name != "" && name !~ /:$/ && !(name in seen)) {
      seen[name] = 1
      names = names " \\\n  " name
    }
  }
  function add_line(text,   parts, n, i) {
    gsub(/\\ /, "\001", text)
    n = split(text, parts, /[ \t]+/)
    for (i = 1; i <= n; i++) {
      gsub(/\001/, "\\ ", parts[i])
      add(parts[i])
    }
  }
  function read_dependencies(file,   line, first) {
    first = 1
    while ((getline line < file) > 0) {
      # The compiler writes the object that a file begins with as its -MT
      # gave it, spaces unescaped: all up to its colon is one name.
      if (first && match(line, /:([ \t]|$)/))
        line = substr(line, RSTART + 1)
      first = 0
      if (line in read)
        continue
      read[line] = 1
      sub(/\\$/, "", line)
      add_line(line)
    }
    close(file)
  }
  function current(   line, text) {
    text = ""
    while ((getline line < depfile) > 0)
      text = text line "\n"
    close(depfile)
    return text
  }
  BEGIN {
    depfile = ENVIRON["depfile"]
    rule = ENVIRON["rule"]
    new = ENVIRON["new"]
    suffix = ENVIRON["suffix"]
    make_dependencies = ENVIRON["make_dependencies"]
    make_rule = ENVIRON["make_rule"]
  }
  FILENAME == ARGV[1] { seen[$0] = 1; next }
  FILENAME == ARGV[2] { read_dependencies($0 suffix); next }
  { add($0) }
  END {
    text = rule ":" names "\n"
    if (text == current())
      exit
    printf "%s", text > new
    if (close(new) != 0)
      exit 1
    if (make_dependencies != "")
      printf "%s:%s\n", make_rule, names >> make_dependencies
  }
' "$named" "$objects" "$records" || exit

if [ -f "$new" ]; then
  mv -f "$new" "$depfile" || exit
fi
if [ -n "$unmerged" ]; then
  rm -f "$taken" "$@"
fi
