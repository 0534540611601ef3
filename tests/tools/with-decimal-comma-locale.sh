#!/bin/sh
# Runs a command where the decimal-comma locales de_DE.UTF-8 and fr_FR.UTF-8
# can be set. Machines often have neither: they are made once with localedef
# (from the sources of Debian's locales package) into a folder of the
# build's own, which LOCPATH names; the system's locales stay untouched.
# Where that is not possible the command runs as it is, and the test says
# that it skips.
#   with-decimal-comma-locale.sh folder command...
dir=$1
shift
made=yes
for l in de_DE fr_FR; do
  [ -f "$dir/$l.UTF-8/LC_NUMERIC" ] && continue
  mkdir -p "$dir"
  if ! localedef -c -i "$l" -f UTF-8 "$dir/$l.UTF-8" >/dev/null 2>&1 || [ ! -f "$dir/$l.UTF-8/LC_NUMERIC" ]; then
    echo "with-decimal-comma-locale: cannot make $l.UTF-8 (localedef, package locales)"
    made=no
  fi
done
if [ "$made" = yes ]; then
  LOCPATH=$dir
  export LOCPATH
fi
exec "$@"
