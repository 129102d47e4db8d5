# Writes the table of code points that do not print or are combining marks (see
# unicode_table.hpp) from the Unicode Character Database's UnicodeData.txt, as sorted ranges.
# A code point that the file does not list is unassigned, except inside a "<..., First>" to
# "<..., Last>" pair of lines, which gives its whole range one category.
#   cmake -DINPUT=<UnicodeData.txt> -DOUTPUT=<file.cpp> -P unicode_table.cmake
cmake_policy(VERSION 3.25)
file(READ "${INPUT}" data)
# Fields are separated by ";", which CMake reads as a list separator: keep only the code, the
# name (a range's first and last line carry ", First>" and ", Last>") and the general category.
string(REPLACE ";" "|" data "\n${data}")
string(REGEX MATCHALL "\n[0-9A-F]+\\|[^|\n]*\\|[A-Z][a-z]" entries "${data}")

set(escaped_categories Cc Cf Cs Co Cn Zs Zl Zp Mn Mc Me)
set(ranges "")
set(count 0)
set(open_first -1)  # start of the escaped range being built
set(open_last -1)
set(previous -1)
set(previous_first_category "")  # category of an open "<..., First>" line
macro(mark first last)
  math(EXPR next "${open_last} + 1")
  if(open_first GREATER_EQUAL 0 AND ${first} EQUAL next)
    set(open_last ${last})
  else()
    if(open_first GREATER_EQUAL 0)
      math(EXPR a "${open_first}" OUTPUT_FORMAT HEXADECIMAL)
      math(EXPR b "${open_last}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND ranges "    {${a}, ${b}},\n")
      math(EXPR count "${count} + 1")
    endif()
    set(open_first ${first})
    set(open_last ${last})
  endif()
endmacro()

foreach(entry IN LISTS entries)
  string(REGEX MATCH "^\n([0-9A-F]+)\\|([^|]*)\\|(..)$" _ "${entry}")
  math(EXPR code "0x${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(category "${CMAKE_MATCH_3}")
  math(EXPR expected "${previous} + 1")
  if(code GREATER expected)
    # The code points between two lines: unassigned, or the inside of a range.
    math(EXPR gap_first "${previous} + 1")
    math(EXPR gap_last "${code} - 1")
    if(previous_first_category STREQUAL "")
      mark(${gap_first} ${gap_last})
    elseif(previous_first_category IN_LIST escaped_categories)
      mark(${gap_first} ${gap_last})
    endif()
  endif()
  if(name MATCHES ", First>$")
    set(previous_first_category ${category})
  else()
    set(previous_first_category "")
  endif()
  if(category IN_LIST escaped_categories AND NOT code EQUAL 32)
    mark(${code} ${code})
  endif()
  set(previous ${code})
endforeach()
if(previous LESS 0x10FFFF)
  math(EXPR gap_first "${previous} + 1")
  mark(${gap_first} 1114111)
endif()
mark(-2 -2)  # closes the last range

file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT}; do not edit.
#include \"text/unicode_table.hpp\"

namespace korvalen::text {
namespace {

const CodeRange kRanges[${count}] = {
${ranges}};

}  // namespace

std::span<const CodeRange> non_printing_or_combining_ranges() { return kRanges; }

}  // namespace korvalen::text
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
