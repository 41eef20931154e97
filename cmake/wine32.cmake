# The 32-bit COM server: the studio is a 32-bit program, and a 32-bit process loads only a
# 32-bit KavSingleToClientServer.dll.so and converter library. They are built in a second build
# tree of the same source (build/wine32), configured with the i386 toolchain file, of which only
# the Wine server and the library it loads are built. Included by src/wine once the 64-bit
# server is set up; where the i386 tools are missing it says why and the test is skipped.

set(KAV_WINE32_DIR ${CMAKE_BINARY_DIR}/wine32)
# The second tree puts its server where this one does, and a link to its library beside it.
file(RELATIVE_PATH kav_wine_folder ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
set(KAV_WINE32_DLL ${KAV_WINE32_DIR}/${kav_wine_folder}/KavSingleToClientServer.dll.so)
get_filename_component(kav_wine32_folder ${KAV_WINE32_DLL} DIRECTORY)
set(KAV_WINE32_LIBRARY_LINK ${kav_wine32_folder}/libKavSingleToClientServer.so)
# Where the 32-bit files are installed, a folder of their own under i386's library folder.
set(KAV_INSTALL_WINE32DIR lib/i386-linux-gnu/kavconvert)

# What the 32-bit build needs, each a file and the Debian package that brings it.
set(KAV_WINE32_SKIP "")
set(kav_wine32_needs
    /usr/lib/i386-linux-gnu/wine/i386-windows/libole32.a "libwine-dev:i386"
    /usr/lib/i386-linux-gnu/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake "qt6-base-dev:i386"
    /usr/lib/i386-linux-gnu/libsqlite3.so "libsqlite3-dev:i386"
    /usr/lib/i386-linux-gnu/libicuuc.so "libicu-dev:i386"
    /usr/lib/i386-linux-gnu/cmake/GTest/GTestConfig.cmake "libgtest-dev:i386")
if(KAV_WINE_SKIP)
  set(KAV_WINE32_SKIP "${KAV_WINE_SKIP}")
elseif(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KAV_WINE32_SKIP "not an amd64 machine")
else()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE kav_libstdcxx32 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${kav_libstdcxx32}")
    set(KAV_WINE32_SKIP "${CMAKE_CXX_COMPILER} -m32 has no libstdc++ (Debian: g++-multilib)")
  endif()
  while(kav_wine32_needs AND NOT KAV_WINE32_SKIP)
    list(POP_FRONT kav_wine32_needs file package)
    if(NOT EXISTS ${file})
      set(KAV_WINE32_SKIP "${file} is missing (Debian: ${package}; scripts/install-deps)")
    endif()
  endwhile()
endif()

# Both servers in one fresh prefix, 32-bit and 64-bit clients; skipped with its reason.
add_test(NAME WineComServer32
         COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/com_server32_test.sh ${CMAKE_SOURCE_DIR}
                 ${KAV_WINE32_DLL} ${KAV_WINE_DLL})
set_tests_properties(WineComServer32 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "KAV_WINE_SKIP=${KAV_WINE32_SKIP}")
if(KAV_WINE32_SKIP)
  message(STATUS "32-bit COM server skipped: ${KAV_WINE32_SKIP}")
  return()
endif()

include(ExternalProject)
# Configured at the first build and whenever its own CMake files ask; built every time, so that
# a change of the source reaches it (an unchanged tree is a no-op for its generator).
ExternalProject_Add(kav_wine32
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KAV_WINE32_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/i386-linux-gnu.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DKAV_GUI=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${KAV_WINE32_DIR} --target kav_wine_server
  BUILD_BYPRODUCTS ${KAV_WINE32_DLL}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  STEP_TARGETS build)

# Only on request (`cmake --install build --component wine32`, scripts/package): the 32-bit
# files belong to a package of the i386 architecture, not to the amd64 one.
install(PROGRAMS ${KAV_WINE32_DLL} DESTINATION ${KAV_INSTALL_WINE32DIR} COMPONENT wine32
        EXCLUDE_FROM_ALL)
# The library by the file its link names, not as a link.
install(CODE "file(REAL_PATH \"${KAV_WINE32_LIBRARY_LINK}\" library)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KAV_INSTALL_WINE32DIR}\" TYPE SHARED_LIBRARY
       FILES \"\${library}\")"
        COMPONENT wine32 EXCLUDE_FROM_ALL)
