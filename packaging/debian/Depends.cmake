# Read by cpack: each program's dependencies on the system's libraries, with
# the versions dpkg-shlibdeps reads off the binary's symbols, after the
# dependency on the project's own library package. dpkg-shlibdeps knows no
# package for the project's own libraries (they are packed beside), so their
# missing information is ignored.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT TESSERA_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is not installed (dpkg-dev): the packages' dependencies cannot be read")
endif()
file(MAKE_DIRECTORY "${TESSERA_DEPENDS_WORK}/debian")
file(WRITE "${TESSERA_DEPENDS_WORK}/debian/control" "Source: tesserabackend\n\nPackage: tesserabackend\nArchitecture: any\n")
foreach(entry IN LISTS TESSERA_DEPENDS_BINARIES)
  string(REGEX MATCH "^([A-Z]+)=(.*)$" _ "${entry}")
  set(component "${CMAKE_MATCH_1}")
  set(binary "${CMAKE_MATCH_2}")
  execute_process(COMMAND "${TESSERA_SHLIBDEPS}" --ignore-missing-info -O "${binary}"
                  WORKING_DIRECTORY "${TESSERA_DEPENDS_WORK}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps of ${binary} failed: ${err}")
  endif()
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${CPACK_DEBIAN_${component}_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
endforeach()
