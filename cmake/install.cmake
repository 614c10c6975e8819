# What `cmake --install BUILD [--prefix PREFIX]` puts in place, in the
# folders of GNUInstallDirs. The command and libkvd27host.so find
# libkvd27.so through a run path relative to themselves, so an installed
# tree works wherever its prefix is.
set(KVD27_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvd27)

# ---- the module: libkvd27.so and its public headers ----
# The operation (run/kvd27.h) with what it reports (core/summary.h), and the
# host and platform interfaces with the types below them: what a host that
# embeds the module compiles against. They are installed under
# include/kvd27 and include each other by path from there, as in the tree
# ("host/host.h"); every function they declare is exported from the module.
file(GLOB KVD27_INTERFACE_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/base/*.h ${PROJECT_SOURCE_DIR}/host/*.h
     ${PROJECT_SOURCE_DIR}/platform/*.h)
target_sources(kvd27_module PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
               FILES run/kvd27.h core/summary.h ${KVD27_INTERFACE_HEADERS})
target_compile_features(kvd27_module INTERFACE cxx_std_20)
install(TARGETS kvd27_module EXPORT kvd27Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvd27)

# ---- the host over SQL: libkvd27host.so and its headers ----
if(TARGET kvd27_host_library)
  target_sources(kvd27_host_library PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
                 FILES host/local/local_host.h db/database.h db/sqlite/sqlite_database.h
                       db/postgres/postgres_database.h)
  set_target_properties(kvd27_host_library PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kvd27_host_library EXPORT kvd27Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvd27)
endif()

# ---- the command ----
if(TARGET kvd27)
  file(RELATIVE_PATH KVD27_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kvd27 PROPERTIES INSTALL_RPATH "$ORIGIN/${KVD27_BIN_TO_LIB}")
  install(TARGETS kvd27 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man page kvd27(1) and the bash completion, made from the built
  # command's --help texts (cmake/help_pages.sh).
  set(KVD27_MAN_PAGE ${PROJECT_BINARY_DIR}/kvd27.1)
  set(KVD27_COMPLETION ${PROJECT_BINARY_DIR}/kvd27.bash-completion)
  add_custom_command(
    OUTPUT ${KVD27_MAN_PAGE} ${KVD27_COMPLETION}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/help_pages.sh $<TARGET_FILE:kvd27>
            ${PROJECT_VERSION} "${PROJECT_DESCRIPTION}" ${KVD27_MAN_PAGE} ${KVD27_COMPLETION}
    DEPENDS kvd27 ${PROJECT_SOURCE_DIR}/cmake/help_pages.sh
    COMMENT "Making the man page and the bash completion from kvd27's --help"
    VERBATIM)
  add_custom_target(kvd27_help_pages ALL DEPENDS ${KVD27_MAN_PAGE} ${KVD27_COMPLETION})
  install(FILES ${KVD27_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KVD27_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME kvd27)
endif()

# ---- the command's message catalogs ----
# Installed under ${CMAKE_INSTALL_LOCALEDIR} by po/CMakeLists.txt, beside the
# rules that make them.

# ---- the packages: find_package(kvd27) and pkg-config ----
# find_package(kvd27) gives kvd27::kvd27 (the module) and kvd27::host (the
# host over SQL, which links the module). Before 1.0 a minor version may
# change the interface: a request is met by the same minor version only.
install(EXPORT kvd27Targets NAMESPACE kvd27:: DESTINATION ${KVD27_PACKAGE_DIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kvd27Config.cmake.in
                              ${PROJECT_BINARY_DIR}/kvd27Config.cmake
                              INSTALL_DESTINATION ${KVD27_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvd27ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvd27Config.cmake ${PROJECT_BINARY_DIR}/kvd27ConfigVersion.cmake
        DESTINATION ${KVD27_PACKAGE_DIR})

# kvd27.pc and kvd27host.pc name the prefix the tree is installed to, which
# `cmake --install --prefix` may choose: they are written at install time.
set(KVD27_PC_PREFIX "@prefix@")
foreach(pc kvd27 kvd27host)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in
                 @ONLY)
endforeach()
# Each install writes its own copies (by destination) before installing
# them, so that installs to two prefixes at once do not share a file.
install(CODE "
  string(SHA1 dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(dir \"${PROJECT_BINARY_DIR}/pkgconfig/\${dest}\")
  foreach(pc kvd27 kvd27host)
    file(READ \"${PROJECT_BINARY_DIR}/pkgconfig/\${pc}.pc.in\" text)
    string(REPLACE \"@prefix@\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    file(WRITE \"\${dir}/\${pc}.pc\" \"\${text}\")
  endforeach()
  file(INSTALL \"\${dir}/kvd27.pc\" \"\${dir}/kvd27host.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  file(REMOVE_RECURSE \"\${dir}\")
")
