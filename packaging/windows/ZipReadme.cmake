# Run by CPack once the zip's files are staged: README.txt at the zip's top,
# naming every file the zip holds and what it is.
file(GLOB_RECURSE found LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(top "")
foreach(f IN LISTS found)  # the zip's top holds the widths' folders (x86/, x64/)
  if(f MATCHES "^(.*)/(x86|x64)/")
    set(top "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(NOT top)
  foreach(f IN LISTS found)
    if(f MATCHES "^(.*)/(bin|lib|include)/")
      set(top "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
endif()
if(NOT top)
  message(FATAL_ERROR "ZipReadme: no staged files under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${top}" "${top}/*")
list(REMOVE_ITEM files README.txt)
list(SORT files)
set(text "TesseraBackEndDLL ${CPACK_PACKAGE_VERSION} for Windows\r\n\r\nThis zip holds:\r\n\r\n")
foreach(f IN LISTS files)
  get_filename_component(name "${f}" NAME)
  set(what "")
  if(name STREQUAL "TesseraBackEndDLL.dll")
    set(what "the back-end library: the DLL the management application loads")
  elseif(name STREQUAL "TesseraVirtualCamera.dll")
    set(what "the virtual camera filter: tessera.exe --emulate registers it for a run (or regsvr32 it)")
  elseif(name STREQUAL "tessera.exe")
    set(what "the command-line host: tessera.exe --help")
  elseif(name MATCHES "\\.h$")
    set(what "the public header for hosts")
  elseif(name MATCHES "\\.def$")
    set(what "the export table: ordinals and symbols")
  elseif(name MATCHES "\\.dll\\.a$")
    set(what "the import library for MinGW-w64 (gcc, g++: -lTesseraBackEndDLL)")
  elseif(name MATCHES "\\.lib$")
    set(what "the import library for Microsoft's toolchain (cl, link; clang-cl, lld-link)")
  elseif(name MATCHES "\\.cmake$")
    set(what "the CMake package config: find_package(TesseraBackEnd CONFIG)")
  endif()
  if(what)
    string(APPEND text "  ${f}  -  ${what}\r\n")
  else()
    string(APPEND text "  ${f}\r\n")
  endif()
endforeach()
string(APPEND text "\r\nThe files are stripped; their debug information is in the separate\r\n"
                   "tesserabackend-dbgsym archive beside this zip.\r\n"
                   "\r\nA program of your own includes include\\TesseraBackEnd.h and links the import\r\n"
                   "library of its compiler and width. The thread that calls the exports\r\n"
                   "initialises COM first (CoInitializeEx); the DLL does not. pullFile_opt is\r\n"
                   "declared to Microsoft's compiler only; from MinGW, find it by ordinal 1\r\n"
                   "with GetProcAddress.\r\n"
                   "\r\nTo run it without a camera, register the virtual camera (as administrator;\r\n"
                   "under Wine no rights are needed), run the program, and remove it again; the\r\n"
                   "camera of the program's width, from x86\\bin or x64\\bin:\r\n"
                   "\r\n"
                   "  regsvr32 /n /i:\"models=A\" bin\\TesseraVirtualCamera.dll\r\n"
                   "  regsvr32 /n /i:\"models=A,C;state=C:\\cam;tag=9a\" bin\\TesseraVirtualCamera.dll\r\n"
                   "  regsvr32 /u /n /i:\"tag=9a\" bin\\TesseraVirtualCamera.dll\r\n"
                   "  regsvr32 /u bin\\TesseraVirtualCamera.dll\r\n"
                   "\r\n/i: takes models= (the models' letters, one camera each, in order), state=\r\n"
                   "(a folder where the cameras keep their files, pass code and clock), tag=\r\n"
                   "(hexadecimal: it names the cameras, so that /u with the same tag removes\r\n"
                   "only them) and recording=FILE (a camera that replays a\r\n"
                   "recorded session). /u without /i: removes every camera and the server.\r\n"
                   "tessera.exe --emulate does all of this for the length of one run.\r\n")
file(WRITE "${top}/README.txt" "${text}")
