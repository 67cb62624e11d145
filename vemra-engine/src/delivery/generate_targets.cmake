# Writes the C++ table of delivery targets (OUT) from resources/delivery-targets.json (IN), the
# same file the page's table is generated from.
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" json)

function(cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(number_field out index key)
  string(JSON type ERROR_VARIABLE err TYPE "${json}" targets ${index} ${key})
  if(err OR NOT type STREQUAL "NUMBER")
    message(FATAL_ERROR "delivery-targets.json: targets[${index}].${key} must be a number")
  endif()
  string(JSON value GET "${json}" targets ${index} ${key})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(string_field out index key)
  string(JSON type ERROR_VARIABLE err TYPE "${json}" targets ${index} ${key})
  if(err OR NOT type STREQUAL "STRING")
    message(FATAL_ERROR "delivery-targets.json: targets[${index}].${key} must be a string")
  endif()
  string(JSON value GET "${json}" targets ${index} ${key})
  cxx_string(quoted "${value}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

string(JSON count LENGTH "${json}" targets)
set(rows "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string_field(id ${i} id)
  string_field(label ${i} label)
  number_field(target ${i} target)
  number_field(peak ${i} maxTruePeak)
  number_field(tolerance ${i} tolerance)
  string_field(note ${i} note)
  string(APPEND rows "    {${id}, ${label}, ${target}, ${peak}, ${tolerance}, ${note}},\n")
endforeach()
string(JSON warn_limit GET "${json}" rules loudnessWarnLimitLu)
string(JSON peak_margin GET "${json}" rules truePeakWarnMarginDb)

set(text "// Generated from resources/delivery-targets.json by generate_targets.cmake; edit that file.
inline constexpr DeliveryTarget kGeneratedTargets[] = {
${rows}};
inline constexpr DeliveryRules kGeneratedRules = {${warn_limit}, ${peak_margin}};
")
file(WRITE "${OUT}" "${text}")
