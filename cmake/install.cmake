# Install rules: the four programs, the codec library with its public headers,
# a pkg-config file, a CMake package (find_package(vorcodec)) and the manual
# pages. `make install` / `make uninstall` in the root Makefile drive them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vorenc vordec tessel densa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The library: static by default, shared with -DBUILD_SHARED_LIBS=ON.
set_target_properties(vorcodec PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME vorcodec)
if(BUILD_SHARED_LIBS)
  set_target_properties(vorcodec PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Installed programs find the library wherever the prefix is.
  set_target_properties(vorenc vordec PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
target_include_directories(vorcodec INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS vorcodec EXPORT vorcodecTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VORCODEC_PUBLIC_HEADERS
  decode.h
  demux.h
  encode.h
  types.h)
list(TRANSFORM VORCODEC_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/src/api/)
install(FILES ${VORCODEC_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorcodec)

set(VORCODEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorcodec)
install(EXPORT vorcodecTargets NAMESPACE vorcodec:: DESTINATION ${VORCODEC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorcodecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vorcodecConfig.cmake
  INSTALL_DESTINATION ${VORCODEC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorcodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorcodecConfig.cmake
              ${PROJECT_BINARY_DIR}/vorcodecConfigVersion.cmake
  DESTINATION ${VORCODEC_CMAKE_DIR})

# A static library brings its own dependencies onto the link line.
if(BUILD_SHARED_LIBS)
  set(VORCODEC_PC_LIBS "-lvorcodec")
  set(VORCODEC_PC_LIBS_PRIVATE "-pthread -lm")
else()
  set(VORCODEC_PC_LIBS "-lvorcodec -pthread -lm")
  set(VORCODEC_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorcodec.pc.in ${PROJECT_BINARY_DIR}/vorcodec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorcodec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(VOR_MAN_PAGES
  densa.1
  tessel.1
  vordec.1
  vorenc.1)
list(TRANSFORM VOR_MAN_PAGES PREPEND ${PROJECT_SOURCE_DIR}/man/)
install(FILES ${VOR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
