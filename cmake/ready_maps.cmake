# Writes the ready maps into a C++ source: every LIBRARY_DIR/*.hgd, by name
# (letters of either case alike), its name without ".hgd" and its bytes as
# they are, checked as a map file the effect writes: "HGD1", a count of 1 to
# 256, and exactly that many 12-byte records. The module reads them with the
# map-file codec, as Load reads the same files from the package.
#   cmake -DLIBRARY_DIR=library -DOUTPUT=ready_maps.cpp -P cmake/ready_maps.cmake
cmake_minimum_required(VERSION 3.20)
file(GLOB files "${LIBRARY_DIR}/*.hgd")
list(SORT files CASE INSENSITIVE)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "ready maps: no .hgd files in ${LIBRARY_DIR}")
endif()

set(names "")
set(bytes "")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME_WLE)
  if(NOT name MATCHES "^[A-Za-z0-9 _.-]+$")
    message(FATAL_ERROR "ready maps: ${name}: a name of letters, digits, spaces, '_', '.' and '-' only")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size LESS 20 OR NOT hex MATCHES "^48474431")
    message(FATAL_ERROR "ready maps: ${file} is no map file")
  endif()
  string(SUBSTRING "${hex}" 8 8 le)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" be "${le}")
  math(EXPR points "0x${be}")
  math(EXPR expected "8 + 12 * ${points}")
  if(points LESS 1 OR points GREATER 256 OR NOT size EQUAL expected)
    message(FATAL_ERROR "ready maps: ${file}: ${points} points in ${size} bytes")
  endif()
  string(APPEND names "    \"${name}\\0\"\n")
  string(REGEX REPLACE "(..)" "0x\\1," row "${hex}")
  string(APPEND bytes "    ${row}\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Made by cmake/ready_maps.cmake from library/*.hgd: edit those.
#include \"persist/ready_maps.h\"

const int32_t kReadyMapCount = ${count};
const char kReadyMapNames[] =
${names};
const unsigned char kReadyMapFiles[] = {
${bytes}};
const size_t kReadyMapFilesSize = sizeof kReadyMapFiles;
")
# Only a changed source is rebuilt.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
