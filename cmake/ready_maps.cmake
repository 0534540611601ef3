# Writes the ready maps into a C++ source: every LIBRARY_DIR/*.hgd, by name
# (letters of either case alike), its name without ".hgd" and its points.
# Each file must be a map file as the effect writes it ("HGD1", a count of 1
# to 256, exactly that many 12-byte records) whose points stand at 0-255,
# have no top byte in their colour, and carry the ids 0, 1, 2... in order,
# as every map `huegrade convert` makes does: the points are then stored in
# 4 bytes each (position, blue, green, red) after a byte of count - 1, a
# third of the files' size, and the module gets back exactly the points Load
# reads from the same files in the package (a test compares them).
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
  math(EXPR last "${points} - 1")
  math(EXPR count_byte "${points} - 1" OUTPUT_FORMAT HEXADECIMAL)
  set(row "${count_byte},")
  foreach(i RANGE ${last})
    math(EXPR at "16 + 24 * ${i}")
    string(SUBSTRING "${hex}" ${at} 24 record)
    string(REGEX MATCH "^(..)000000(..)(..)(..)00(........)$" ok "${record}")
    math(EXPR id_le "((${i} & 255) << 24) | (((${i} >> 8) & 255) << 16)" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${id_le}" 2 -1 id_digits)
    string(LENGTH "${id_digits}" id_length)
    math(EXPR pad "8 - ${id_length}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT ok OR NOT CMAKE_MATCH_5 STREQUAL "${zeros}${id_digits}")
      message(FATAL_ERROR "ready maps: ${file}: point ${i} is not at 0-255 with a colour of three bytes and the id ${i}")
    endif()
    string(APPEND row "0x${CMAKE_MATCH_1},0x${CMAKE_MATCH_2},0x${CMAKE_MATCH_3},0x${CMAKE_MATCH_4},")
  endforeach()
  string(APPEND names "    \"${name}\\0\"\n")
  string(APPEND bytes "    ${row}\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Made by cmake/ready_maps.cmake from library/*.hgd: edit those.
#include \"persist/ready_maps.h\"

const int32_t kReadyMapCount = ${count};
const char kReadyMapNames[] =
${names};
const unsigned char kReadyMapPoints[] = {
${bytes}};
")
# Only a changed source is rebuilt.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
