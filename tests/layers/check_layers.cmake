# cmake -DROOT=<source tree> -P check_layers.cmake
#
# The layers, lowest first: platform < pkg, quilvane < internal/pkg <
# internal/app < cmd; tests and bench sit above them all. A file may include
# its own layer and those below; test files (*_test.cpp) may also include the
# shared test fakes under tests/. ARCHITECTURE.md lists the exceptions as
# lines of the form
#   - `FROM` may include `TO`: why
# where FROM and TO are path prefixes.

function(layer_of path out)
  if(path MATCHES "^platform/")
    set(r 0)
  elseif(path MATCHES "^(pkg|quilvane)/")
    set(r 1)
  elseif(path MATCHES "^internal/pkg/")
    set(r 2)
  elseif(path MATCHES "^internal/app/")
    set(r 3)
  elseif(path MATCHES "^cmd/")
    set(r 4)
  elseif(path MATCHES "^(tests|bench)/")
    set(r 5)
  else()
    set(r -1)  # generated headers, included by their bare name
  endif()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

set(names platform "pkg and quilvane" internal/pkg internal/app cmd "tests and bench")

file(STRINGS ${ROOT}/ARCHITECTURE.md arch REGEX "^- `[^`]+` may include `[^`]+`")
set(allowed_from "")
set(allowed_to "")
foreach(line IN LISTS arch)
  string(REGEX REPLACE "^- `([^`]+)` may include `([^`]+)`.*" "\\1" from "${line}")
  string(REGEX REPLACE "^- `([^`]+)` may include `([^`]+)`.*" "\\2" to "${line}")
  list(APPEND allowed_from "${from}")
  list(APPEND allowed_to "${to}")
endforeach()
list(LENGTH allowed_from n_allowed)

file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp
  ${ROOT}/pkg/*.h ${ROOT}/pkg/*.cpp
  ${ROOT}/quilvane/*.h ${ROOT}/quilvane/*.cpp
  ${ROOT}/internal/*.h ${ROOT}/internal/*.cpp
  ${ROOT}/cmd/*.h ${ROOT}/cmd/*.cpp)

set(failures 0)
foreach(src IN LISTS sources)
  layer_of("${src}" own)
  set(is_test FALSE)
  if(src MATCHES "_test\\.cpp$")
    set(is_test TRUE)
  endif()
  file(STRINGS ${ROOT}/${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${inc}")
    layer_of("${target}" theirs)
    if(theirs LESS_EQUAL own)
      continue()
    endif()
    if(is_test AND target MATCHES "^tests/")
      continue()
    endif()
    set(ok FALSE)
    if(n_allowed GREATER 0)
      math(EXPR last "${n_allowed} - 1")
      foreach(i RANGE ${last})
        list(GET allowed_from ${i} from)
        list(GET allowed_to ${i} to)
        string(FIND "${src}" "${from}" at_from)
        string(FIND "${target}" "${to}" at_to)
        if(at_from EQUAL 0 AND at_to EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
    endif()
    if(NOT ok)
      list(GET names ${own} own_name)
      list(GET names ${theirs} their_name)
      message(SEND_ERROR "upward include: ${src} includes \"${target}\" (${own_name} is below ${their_name}); "
                         "move what it needs down, or list the exception in ARCHITECTURE.md")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} upward include(s)")
endif()
list(LENGTH sources n_sources)
message(STATUS "layers hold over ${n_sources} files")
