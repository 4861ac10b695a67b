# Embeds every src/<area>/js/*.js file, and the generated .js files given
# after the folder, into the area's library as a byte array, found at run
# time by file name (see runner/engines/js/embedded.hpp).
function(mendrel_embed_js target dir)
  file(GLOB js_files CONFIGURE_DEPENDS ${dir}/*.js)
  list(APPEND js_files ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${target}_embedded_js.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${js_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_js.cmake
    DEPENDS ${js_files} ${CMAKE_SOURCE_DIR}/cmake/embed_js.cmake
    COMMENT "Embedding JavaScript of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
