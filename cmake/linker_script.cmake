# Linker scripts are templates that take their memory regions from firmware/include/chip_memmap.h:
# the C preprocessor expands them into the build tree, and the target links with the result.
# lockpack_linker_script(TARGET TEMPLATE): TARGET links with the expanded TEMPLATE. Targets that
# name the same template share one expansion.
function(lockpack_linker_script target template)
  get_filename_component(name "${template}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(out "${CMAKE_BINARY_DIR}/linker/${name}")
  if(NOT TARGET linker_script_${id})
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/linker"
      COMMAND ${CMAKE_C_COMPILER} -E -P -x c -DCHIP_LINKER_SCRIPT "-I${CMAKE_SOURCE_DIR}/firmware/include"
              -MD -MF "${out}.d" -MT "${out}" "${template}" -o "${out}"
      DEPENDS "${template}"
      DEPFILE "${out}.d"
      COMMENT "Linker script ${name}"
      VERBATIM)
    add_custom_target(linker_script_${id} DEPENDS "${out}")
  endif()
  add_dependencies(${target} linker_script_${id})
  target_link_options(${target} PRIVATE "-T${out}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${out}")
endfunction()
