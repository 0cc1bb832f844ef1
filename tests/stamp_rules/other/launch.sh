#!/bin/sh
# Compiles with FAR_LAUNCHED defined, which far.c needs.
exec "$@" -DFAR_LAUNCHED
