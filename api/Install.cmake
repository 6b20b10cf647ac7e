# `cmake --install`: both libraries, the two headers, a pkg-config file and a CMake package
# config, so that a game links the library as its developers expect.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_link_libraries(VarnholtNW PUBLIC vnwin)
install(TARGETS VarnholtNW vnwin EXPORT VarnholtNWTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/VarnholtNW.h ${PROJECT_SOURCE_DIR}/include/vnwin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(vnw_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VarnholtNW)
install(EXPORT VarnholtNWTargets NAMESPACE VarnholtNW:: DESTINATION ${vnw_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/VarnholtNWConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VarnholtNWConfig.cmake INSTALL_DESTINATION ${vnw_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VarnholtNWConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VarnholtNWConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VarnholtNWConfigVersion.cmake DESTINATION ${vnw_cmake_dir})

# The pkg-config file names its directories relative to its own place, so the installed tree
# may be moved (and DESTDIR works).
file(RELATIVE_PATH VNW_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/varnholtnw.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnholtnw.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnholtnw.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
