# parlora_app_id(HOST OUT): the application id made from the maker's web host: its labels in reverse order,
# less "www." and a port, then "Parlora" (www.fenbury.example: example.fenbury.Parlora). Characters that an id
# cannot hold become "_", and so does the start of a label that begins with a digit (127.0.0.1: _1._0._0._127).
function(parlora_app_id host out)
  string(REGEX REPLACE "^www\\.|:[0-9]*$" "" host "${host}")
  string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" host "${host}")
  string(REPLACE "." ";" labels "${host}")
  list(REMOVE_ITEM labels "")
  list(REVERSE labels)
  set(id "")
  foreach(label IN LISTS labels)
    if(label MATCHES "^[0-9]")
      set(label "_${label}")
    endif()
    string(APPEND id "${label}.")
  endforeach()
  string(APPEND id Parlora)
  set(${out} ${id} PARENT_SCOPE)
endfunction()

# parlora_valid_app_id(ID OUT): true when ID can name a desktop entry and a Wayland app id: two or more
# dot-separated names of letters, digits, "_" and "-", none empty or beginning with a digit.
function(parlora_valid_app_id id out)
  if(id MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
