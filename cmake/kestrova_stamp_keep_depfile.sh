#!/bin/sh
# The compiler launcher of a target that kestrova_stamp stamps under Ninja:
# runs the compile command it is given, then keeps the dependency file that
# the compiler wrote (-MF) under the name <file>.kept, as a second link to it.
# Ninja reads a compiler's dependency file into its own log and deletes it;
# the stamp reads the kept one when the target is linked.
#
#   sh kestrova_stamp_keep_depfile.sh [launcher...] <compiler> <argument>...
"$@" || exit
depfile=
previous=
for argument; do
  if [ "$previous" = -MF ]; then
    depfile=$argument
  fi
  previous=$argument
done
if [ -n "$depfile" ] && [ -f "$depfile" ]; then
  ln -f "$depfile" "$depfile.kept"
fi
