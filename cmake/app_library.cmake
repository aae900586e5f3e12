# The library an app that embeds Pd (libpd) links an object into: a static
# archive holding one relocatable object, made of the object's units, the
# kernel, the runtime and json-parser's members they use, in which every
# symbol but the setup function is local. So the kernel's new and delete
# still bind to the runtime's operators inside it, while the app's own new
# and delete, its runtime's names and json-parser's stay the app's, and
# another object built on the same runtime links beside it. (A shared object
# gets the same from hidden visibility and a version script; an archive has
# no such boundary of its own.)
#
#   app_library(TARGET NAME SETUP LIBRARY...)
#     libNAME.a in the top of the build tree from the static LIBRARY
#     targets, every member of each, and json-parser's archive; only SETUP
#     stays global. TARGET builds it; NAME_archive is an imported target of
#     it for the tree's own programs, with the caller's source folder (the
#     header's) to include.
#
# The steps: a partial link (-r) into one object, commons allocated there
# (-d); objcopy makes every defined symbol but SETUP local and drops the
# section groups, whose signatures would still pair a local copy of an
# inline variable with another library's; then the archive.

function(app_library target name setup)
  set(combined ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(archive ${CMAKE_BINARY_DIR}/lib${name}.a)
  set(parts)
  foreach(library IN LISTS ARGN)
    list(APPEND parts $<TARGET_FILE:${library}>)
  endforeach()
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -Wl,-d -o ${combined}
            -Wl,--whole-archive ${parts} -Wl,--no-whole-archive ${JSONPARSER_STATIC}
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbol=${setup} --remove-section=.group ${combined}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${CMAKE_AR} qc ${archive} ${combined}
    COMMAND ${CMAKE_RANLIB} ${archive}
    DEPENDS ${ARGN} ${JSONPARSER_STATIC}
    COMMENT "Making lib${name}.a: only ${setup} global"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${archive})
  add_library(${name}_archive STATIC IMPORTED GLOBAL)
  set_target_properties(${name}_archive PROPERTIES IMPORTED_LOCATION ${archive}
                        INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR} INTERFACE_LINK_LIBRARIES m)
  add_dependencies(${name}_archive ${target})
endfunction()
