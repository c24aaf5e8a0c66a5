# The install layout, the version header, the man page and the packages.
#
#   cmake --install build --prefix P
#     P/bin/ycfilter, P/bin/ycfilter-cluster
#     P/lib/blockdenoise/NAME.so            (GNUInstallDirs' libdir)
#     P/lib/blockdenoise/media/libbd_media.so  (FFmpeg's module, video files)
#     P/share/man/man1/ycfilter.1           (help2man, from the --help texts)
#     P/share/doc/blockdenoise/README.md
#   win32 (the zip): ycfilter.exe, the NAME.auf files, INSTALL.txt and
#   README.md side by side.
#
# Packages (scripts/package.sh): CPack makes blockdenoise_VERSION_amd64.deb
# from the native build and blockdenoise-VERSION-win32.zip from the cross
# build. They hold whatever is installed: another tool adds its own install()
# line beside its target and lands in both.
include(GNUInstallDirs)

if(BD_WIN32)
  set(BD_INSTALL_BINDIR .)
  set(BD_INSTALL_PLUGINDIR .)
else()
  set(BD_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(BD_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
endif()

# The version (project() above) and where the installed binary finds its
# plug-ins, relative to its own folder (cli/plugin_paths.h).
file(RELATIVE_PATH BD_PLUGIN_DIR_FROM_BINARY
  /root/${BD_INSTALL_BINDIR} /root/${BD_INSTALL_PLUGINDIR})
if(BD_PLUGIN_DIR_FROM_BINARY STREQUAL "")
  set(BD_PLUGIN_DIR_FROM_BINARY .)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/bd_version.h.in
  ${CMAKE_BINARY_DIR}/generated/bd_version.h @ONLY)
target_include_directories(bd_cli PUBLIC ${CMAKE_BINARY_DIR}/generated)

get_property(bd_plugins GLOBAL PROPERTY BD_PLUGINS)
install(TARGETS ycfilter RUNTIME DESTINATION ${BD_INSTALL_BINDIR})
if(NOT BD_WIN32)
  # The cluster driver runs the ycfilter beside it.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/cluster/ycfilter-cluster DESTINATION ${BD_INSTALL_BINDIR})
endif()
install(TARGETS ${bd_plugins}
  LIBRARY DESTINATION ${BD_INSTALL_PLUGINDIR}
  RUNTIME DESTINATION ${BD_INSTALL_PLUGINDIR})
if(TARGET bd_media)
  # FFmpeg's module, where the program looks for it (video/CMakeLists.txt).
  install(TARGETS bd_media LIBRARY DESTINATION ${BD_INSTALL_PLUGINDIR}/media)
endif()

if(BD_WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/INSTALL-win32.txt DESTINATION . RENAME INSTALL.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The man page runs the binary, so only where it runs as built.
find_program(BD_HELP2MAN help2man)
if(BD_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND NOT BD_SANITIZE AND NOT BD_FUZZ)
  set(bd_man ${CMAKE_BINARY_DIR}/man/ycfilter.1)
  add_custom_command(OUTPUT ${bd_man}
    COMMAND ${CMAKE_COMMAND} -DYCFILTER=$<TARGET_FILE:ycfilter> -DHELP2MAN=${BD_HELP2MAN}
      -DOUT=${bd_man} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ycfilter ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Man page ycfilter.1 from the --help texts"
    VERBATIM)
  add_custom_target(ycfilter_man ALL DEPENDS ${bd_man})
  install(FILES ${bd_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "blockdenoise developers")
set(CPACK_PACKAGE_CONTACT "blockdenoise developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Video-denoising filter plug-ins on 8x8 blocks and the ycfilter command line")
set(CPACK_STRIP_FILES ON)
if(BD_WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_FILE_NAME ${PROJECT_NAME}_${PROJECT_VERSION}_amd64.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # ycfilter-cluster is a Python script that runs on Dask; ycfilter itself
  # needs neither, so Dask is only suggested (apt does not pull it in), and
  # the driver says what to install when it is missing.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-distributed)
endif()
include(CPack)
