# cmake -P app_id.cmake: the application id that the build makes from the maker's web host, and the ids it refuses.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/AppId.cmake)

set(passed 0)
set(failed 0)
macro(expect name ok)
  if(${ok})
    math(EXPR passed "${passed} + 1")
    message("PASS: ${name}")
  else()
    math(EXPR failed "${failed} + 1")
    message("FAIL: ${name}")
  endif()
endmacro()

# host => id made from it
foreach(case
    "www.fenbury.example => example.fenbury.Parlora"
    "fenbury.example => example.fenbury.Parlora"
    "www.my-site.example.org => org.example.my_site.Parlora"
    "127.0.0.1:18731 => _1._0._0._127.Parlora"
    "localhost:8080 => localhost.Parlora"
    "www.example.org. => org.example.Parlora")
  string(REPLACE " => " ";" pair "${case}")
  list(GET pair 0 host)
  list(GET pair 1 expected)
  parlora_app_id("${host}" id)
  parlora_valid_app_id("${id}" valid)
  set(ok FALSE)
  if(id STREQUAL expected AND valid)
    set(ok TRUE)
  endif()
  expect("${host} gives ${expected} (got ${id}, valid: ${valid})" ok)
endforeach()

# ids a desktop entry name or an app id cannot be
foreach(id "Parlora" "1example.Parlora" "example..Parlora" "example.Parlora." "1:80.Parlora" "example/x.Parlora" "")
  parlora_valid_app_id("${id}" valid)
  set(ok TRUE)
  if(valid)
    set(ok FALSE)
  endif()
  expect("\"${id}\" is refused" ok)
endforeach()

message("${passed} passed, ${failed} failed")
if(failed GREATER 0)
  message(FATAL_ERROR "application id cases failed")
endif()
