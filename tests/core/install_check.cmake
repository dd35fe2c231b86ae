# Installs the build tree into a temporary prefix and checks that everything a desktop needs is there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
# Then installs it again into a staging folder (DESTDIR), as a package build does, where the schemas'
# compiled file must not appear: shipped in a package, it would stand for every other package's
# schemas on the user's machine and vanish with this one.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected
  bin/ostrivo
  share/glib-2.0/schemas/ai.velbrook.Ostrivo.gschema.xml
  share/glib-2.0/schemas/gschemas.compiled
  share/applications/ai.velbrook.Ostrivo.desktop
  share/metainfo/ai.velbrook.Ostrivo.metainfo.xml
  share/icons/hicolor/scalable/apps/ai.velbrook.Ostrivo.svg
  share/icons/hicolor/symbolic/apps/ai.velbrook.Ostrivo-symbolic.svg
  share/man/man1/ostrivo.1.gz
  share/doc/ostrivo/copyright)
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})

set(ENV{DESTDIR} ${PREFIX}/staging)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr RESULT_VARIABLE rc)
unset(ENV{DESTDIR})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install with DESTDIR failed: ${rc}")
endif()
if(NOT EXISTS ${PREFIX}/staging/usr/share/glib-2.0/schemas/ai.velbrook.Ostrivo.gschema.xml)
  message(FATAL_ERROR "not staged: the schema source")
endif()
if(EXISTS ${PREFIX}/staging/usr/share/glib-2.0/schemas/gschemas.compiled)
  message(FATAL_ERROR "staged: gschemas.compiled, which belongs to the user's machine")
endif()
file(REMOVE_RECURSE ${PREFIX})
