#!/usr/bin/env bash
# The Debian packages only `make bench` needs, installed when missing: OpenCV's
# core and imgproc for the comparison in pixel_bench (never linked into the
# module), and gnuplot for the plot. Kept out of the default list so that a
# build or a test run does not fetch them.
exec "$(dirname "$0")/install-deps.sh" libopencv-imgproc-dev gnuplot-nox
