# Installs the build tree into a temporary prefix and checks that everything a desktop needs is there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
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
  share/icons/hicolor/symbolic/apps/ai.velbrook.Ostrivo-symbolic.svg)
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
