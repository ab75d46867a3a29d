# Installing and packaging: the library and its public header, an imported
# target through a CMake package config, a pkg-config file, tessera with its
# man page and bash completion, the udev rule; a Debian package (Linux) and a
# zip (Windows) through CPack. Kept apart from the build of each target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESSERA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Hosts include the header by its own name, from the installed include folder.
target_include_directories(TesseraBackEndDLL INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

if(WIN32)
  enable_language(RC)
  # VERSIONINFO from the project version.
  configure_file(${TESSERA_PACKAGING_DIR}/windows/TesseraBackEndDLL.rc.in
                 ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndDLL.rc @ONLY)
  target_sources(TesseraBackEndDLL PRIVATE ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndDLL.rc)

  install(TARGETS TesseraBackEndDLL EXPORT TesseraBackEndTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Beside the MinGW import library: the .def and the Microsoft toolchain's import library.
  install(FILES ${PROJECT_SOURCE_DIR}/backend/DLLProject/exports/TesseraBackEndDLL.def ${TESSERA_MSVC_IMPORT_LIBRARY}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET tessera)
    install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
else()
  # Installed programs and libraries find the libraries beside them, wherever the prefix.
  set_target_properties(TesseraBackEndDLL PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS TesseraBackEndDLL EXPORT TesseraBackEndTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The platform layer is what the library stands on, not an interface of its own.
  install(TARGETS tessera_platform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET tessera)
    set_target_properties(tessera PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${TESSERA_PACKAGING_DIR}/man/tessera.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${TESSERA_PACKAGING_DIR}/bash-completion/tessera
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
  # udev looks in /usr/lib/udev/rules.d (prefix/lib, whatever the library folder).
  install(FILES ${TESSERA_PACKAGING_DIR}/udev/70-tessera-camera.rules DESTINATION lib/udev/rules.d)

  file(RELATIVE_PATH TESSERA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" TESSERA_PC_TO_PREFIX "${TESSERA_PC_TO_PREFIX}")
  configure_file(${TESSERA_PACKAGING_DIR}/pkgconfig/tesserabackend.pc.in
                 ${PROJECT_BINARY_DIR}/packaging/tesserabackend.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tesserabackend.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/TesseraBackEnd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(TesseraBackEnd CONFIG) gives TesseraBackEnd::TesseraBackEndDLL.
set(TESSERA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TesseraBackEnd)
install(EXPORT TesseraBackEndTargets NAMESPACE TesseraBackEnd:: DESTINATION ${TESSERA_CMAKE_DIR})
configure_package_config_file(${TESSERA_PACKAGING_DIR}/cmake/TesseraBackEndConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfig.cmake INSTALL_DESTINATION ${TESSERA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfigVersion.cmake
        DESTINATION ${TESSERA_CMAKE_DIR})

# Packages.
set(CPACK_PACKAGE_NAME tesserabackend)
set(CPACK_PACKAGE_VENDOR "TesseraBackEndDLL developers")
set(CPACK_PACKAGE_CONTACT "TesseraBackEndDLL developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Back end of the panoramic conference camera's management application")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "finds the camera among the video-capture devices, talks to it through its\n UVC extension unit, and comes with the command-line host tessera.")
endif()
include(CPack)
