# Writes OUTPUT with the version text from `git describe`; rewrites it only
# when the text changed, so an unchanged tree does not relink.
set(_version "v0.0.0-0-gunknown")
find_program(_git git)
if(_git AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(
    COMMAND ${_git} -C ${SOURCE_DIR} describe --tags --long --always
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0 AND _out MATCHES "-[0-9]+-g[0-9a-f]+$")
    set(_version "${_out}")
  elseif(_rc EQUAL 0 AND NOT _out STREQUAL "")
    # No tag reachable: keep the same shape, counting from the first commit.
    execute_process(
      COMMAND ${_git} -C ${SOURCE_DIR} rev-list --count HEAD
      OUTPUT_VARIABLE _count RESULT_VARIABLE _rc2
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_rc2 EQUAL 0)
      math(EXPR _count "${_count} - 1")
      set(_version "v0.0.0-${_count}-g${_out}")
    endif()
  endif()
endif()
string(CONCAT _text
  "// Generated at build time.\n"
  "namespace tarnwick::build {\n"
  "extern const char* const kVersion;\n"
  "const char* const kVersion = \"${_version}\";\n"
  "}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
else()
  set(_old "")
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${OUTPUT} "${_text}")
endif()
