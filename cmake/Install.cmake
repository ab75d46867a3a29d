# Installing and packaging: the library and its public header, an imported
# target through a CMake package config, a pkg-config file, tessera with its
# man page and bash completion, the udev rule; a Debian package (Linux) and a
# zip (Windows) through CPack. Kept apart from the build of each target.

# The libraries and their .pc go into the multiarch folder (/usr/lib/<triplet>),
# as Debian installs them, so that a cross build's pkg-config finds them.
# A build configured before this took "lib"; it is moved over once.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND NOT TESSERA_MULTIARCH_LIBDIR)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries" FORCE)
  endif()
  set(TESSERA_MULTIARCH_LIBDIR ON CACHE INTERNAL "")
endif()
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
  install(FILES ${TESSERA_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME TesseraBackEndDLL.def)
  install(FILES ${TESSERA_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET tessera)
    install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
else()
  # Installed programs and libraries find the libraries beside them, wherever the prefix.
  set_target_properties(TesseraBackEndDLL tessera_platform PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  # Split as Debian splits a library: the run-time libraries (with the udev
  # rule every host needs), the development files, and the tool.
  install(TARGETS TesseraBackEndDLL EXPORT TesseraBackEndTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
  # The platform layer is what the library stands on, not an interface of its own.
  install(TARGETS tessera_platform
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  if(TARGET tessera)
    set_target_properties(tessera PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
    # Man pages are installed compressed.
    set(man_gz ${PROJECT_BINARY_DIR}/packaging/tessera.1.gz)
    add_custom_command(OUTPUT ${man_gz}
      COMMAND gzip -9nc ${TESSERA_PACKAGING_DIR}/man/tessera.1 > ${man_gz}
      DEPENDS ${TESSERA_PACKAGING_DIR}/man/tessera.1 VERBATIM)
    add_custom_target(tessera_man_page ALL DEPENDS ${man_gz})
    install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    install(FILES ${TESSERA_PACKAGING_DIR}/bash-completion/tessera
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  endif()
  # The emulated camera as a USB/IP server, for a lab that shares emulated cameras.
  if(TARGET tessera-camera)
    set_target_properties(tessera-camera PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS tessera-camera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT camera)
    set(camera_man_gz ${PROJECT_BINARY_DIR}/packaging/tessera-camera.1.gz)
    add_custom_command(OUTPUT ${camera_man_gz}
      COMMAND gzip -9nc ${TESSERA_PACKAGING_DIR}/man/tessera-camera.1 > ${camera_man_gz}
      DEPENDS ${TESSERA_PACKAGING_DIR}/man/tessera-camera.1 VERBATIM)
    add_custom_target(tessera_camera_man_page ALL DEPENDS ${camera_man_gz})
    install(FILES ${camera_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT camera)
  endif()
  # udev reads its own folders (the system's udevdir/rules.d, and
  # /etc/udev/rules.d) whatever the install prefix; /usr/local/lib/udev it
  # never reads. DESTDIR still applies to this absolute path.
  set(udevdir /usr/lib/udev)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(system_udevdir udev udevdir)
    if(system_udevdir)
      set(udevdir ${system_udevdir})
    endif()
  endif()
  set(TESSERA_UDEV_RULES_DIR ${udevdir}/rules.d CACHE PATH
      "Where the udev rule is installed: a folder udev reads, whatever the install prefix")
  install(FILES ${TESSERA_PACKAGING_DIR}/udev/70-tessera-camera.rules DESTINATION ${TESSERA_UDEV_RULES_DIR}
          COMPONENT runtime)

  # The .pc names the prefix it is installed under, known only when installing
  # (cmake --install --prefix, or /usr for the packages), so that pkg-config
  # prints plain paths.
  set(pc_in ${TESSERA_PACKAGING_DIR}/pkgconfig/tesserabackend.pc.in)
  string(CONCAT pc_vars "set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")\n"
              "set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")\n"
              "set(PROJECT_VERSION \"${PROJECT_VERSION}\")\n")
  install(CODE "${pc_vars}
    set(TESSERA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/tesserabackend.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${pc_in}\" \"\${pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")" COMPONENT dev)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/TesseraBackEnd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(TesseraBackEnd CONFIG) gives TesseraBackEnd::TesseraBackEndDLL.
set(TESSERA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TesseraBackEnd)
install(EXPORT TesseraBackEndTargets NAMESPACE TesseraBackEnd:: DESTINATION ${TESSERA_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${TESSERA_PACKAGING_DIR}/cmake/TesseraBackEndConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfig.cmake INSTALL_DESTINATION ${TESSERA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/TesseraBackEndConfigVersion.cmake
        DESTINATION ${TESSERA_CMAKE_DIR} COMPONENT dev)

# Packages.
set(CPACK_PACKAGE_NAME tesserabackend)
set(CPACK_PACKAGE_VENDOR "TesseraBackEndDLL developers")
set(TESSERA_PACKAGE_MAINTAINER "TesseraBackEndDLL developers <maintainers@users.noreply.example>" CACHE STRING
    "The packages' maintainer, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${TESSERA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packages hold stripped files; the debug information goes apart, into
# an archive beside them (Linux: its usr/lib/debug/.build-id tree, where gdb
# looks; Windows: the unstripped DLLs and programs).
set(CPACK_STRIP_FILES ON)
if(TARGET tessera)
  set(TESSERA_DEBUG_FILES "$<TARGET_FILE:TesseraBackEndDLL>;$<TARGET_FILE:tessera>")
else()
  set(TESSERA_DEBUG_FILES "$<TARGET_FILE:TesseraBackEndDLL>")
endif()
if(NOT WIN32)
  string(APPEND TESSERA_DEBUG_FILES ";$<TARGET_FILE:tessera_platform>")
  if(TARGET tessera-camera)
    string(APPEND TESSERA_DEBUG_FILES ";$<TARGET_FILE:tessera-camera>")
  endif()
elseif(TARGET TesseraVirtualCamera)
  string(APPEND TESSERA_DEBUG_FILES ";$<TARGET_FILE:TesseraVirtualCamera>")
endif()
find_program(TESSERA_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
find_program(TESSERA_READELF NAMES readelf)
configure_file(${TESSERA_PACKAGING_DIR}/DebugSymbols.cmake.in ${PROJECT_BINARY_DIR}/packaging/DebugSymbols.cmake.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/DebugSymbols.cmake
     INPUT ${PROJECT_BINARY_DIR}/packaging/DebugSymbols.cmake.in)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/DebugSymbols.cmake)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Back end of the panoramic conference camera's management application")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows)
  # Each width is a whole install prefix in the zip, x86/ and x64/: this
  # build's, and the other preset's (build/mingw32 or build/mingw64 beside
  # this one) when it has been built. TESSERA_ZIP_ONE_WIDTH packs this one only.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TESSERA_ZIP_WIDTH x64)
    set(TESSERA_ZIP_OTHER_WIDTH x86)
    set(TESSERA_ZIP_OTHER_BUILD ${PROJECT_BINARY_DIR}/../mingw32)
  else()
    set(TESSERA_ZIP_WIDTH x86)
    set(TESSERA_ZIP_OTHER_WIDTH x64)
    set(TESSERA_ZIP_OTHER_BUILD ${PROJECT_BINARY_DIR}/../mingw64)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/${TESSERA_ZIP_WIDTH}")
  configure_file(${TESSERA_PACKAGING_DIR}/windows/CPackWidths.cmake.in
                 ${PROJECT_BINARY_DIR}/packaging/CPackWidths.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackWidths.cmake)
  # A README at the top of the zip lists every file the zip holds.
  set(CPACK_PRE_BUILD_SCRIPTS ${TESSERA_PACKAGING_DIR}/windows/ZipReadme.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool camera)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The libraries' own dependencies are read off them; the tool's are the
  # libraries of the package beside it, which dpkg-shlibdeps cannot see.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtesserabackenddll${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # Each description starts with its package's own summary line.
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "back-end library of the conference camera's management application
The run-time library of the panoramic conference camera's management
application: it finds the camera among the video-capture devices and talks
to it through its UVC extension unit; with the udev rule that gives the user
at the seat the camera's video nodes.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtesserabackenddll-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtesserabackenddll${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the conference camera's back-end library
The public header TesseraBackEnd.h, the link to the library, the CMake
package config and the pkg-config file, for programs that call the camera's
back-end library.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tessera)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
  # The system libraries' versions are read off the binaries when packing
  # (Depends.cmake); the library's own package is this version.
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtesserabackenddll${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool for the panoramic conference camera
The command-line host tessera: it pushes and pulls files, sets the clock
and the pass code, reads the status and runs the system commands of the
camera, one library call per subcommand; it also records and replays
sessions, and runs against an emulated camera.")
  set(CPACK_DEBIAN_CAMERA_PACKAGE_NAME tessera-camera)
  set(CPACK_DEBIAN_CAMERA_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_CAMERA_PACKAGE_DEPENDS "libtesserabackenddll${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_CAMERA_PACKAGE_SUGGESTS "usbip")
  set(CPACK_DEBIAN_CAMERA_DESCRIPTION "emulated conference camera served as a USB device over USB/IP
tessera-camera serves the emulated panoramic conference camera over USB/IP,
so that a Linux machine attaches it with usbip and its uvcvideo driver makes
the camera's video nodes; with faults to inject, for a test lab that shares
emulated cameras. USB/IP has no authentication: serve on a trusted network.")
  set(TESSERA_DEPENDS_BINARIES "TOOL=$<TARGET_FILE:tessera>")
  if(TARGET tessera-camera)
    string(APPEND TESSERA_DEPENDS_BINARIES ";CAMERA=$<TARGET_FILE:tessera-camera>")
  endif()
  find_program(TESSERA_SHLIBDEPS NAMES dpkg-shlibdeps)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/Depends.cmake
       CONTENT "set(TESSERA_DEPENDS_BINARIES \"${TESSERA_DEPENDS_BINARIES}\")
set(TESSERA_SHLIBDEPS \"${TESSERA_SHLIBDEPS}\")
set(TESSERA_DEPENDS_WORK \"${PROJECT_BINARY_DIR}/packaging/shlibdeps\")
include(\"${TESSERA_PACKAGING_DIR}/debian/Depends.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/Depends.cmake)
  # Copyright and changelog in every package, as Debian policy has them.
  configure_file(${TESSERA_PACKAGING_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${changelog_gz}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(tessera_changelog ALL DEPENDS ${changelog_gz})
  foreach(component runtime dev tool camera)
    string(TOUPPER ${component} upper)
    install(FILES ${TESSERA_PACKAGING_DIR}/debian/copyright ${changelog_gz}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
  endforeach()
  # The run-time package: ldconfig through its trigger, udev told of the rule.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${TESSERA_PACKAGING_DIR}/debian/triggers ${TESSERA_PACKAGING_DIR}/debian/postinst
      ${TESSERA_PACKAGING_DIR}/debian/postrm)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
