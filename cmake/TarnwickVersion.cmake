# The client's version text, fixed at build time from git.
set(TARNWICK_VERSION_CPP ${CMAKE_BINARY_DIR}/generated/tarnwick_version.cpp)
add_custom_target(tarnwick_version_text
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${TARNWICK_VERSION_CPP}
    -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${TARNWICK_VERSION_CPP}
  COMMENT "Reading the version text from git"
  VERBATIM)
