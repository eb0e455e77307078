# Installation layout: where `cmake --install` and the Debian packages put
# the libraries, headers, pkg-config files, programs, udev rules and manual
# pages. Each deliverable calls the helpers below from its own CMakeLists.txt;
# every installed file belongs to a component, and each component becomes a
# Debian package (packaging/CMakeLists.txt).
include(GNUInstallDirs)

# Every public header lands in one folder of the suite's own, so that a
# generic name such as skf.h cannot clash with another vendor's.
set(VK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/veltrakey)
# udev reads rules below the prefix's lib/ (not the multiarch library folder).
set(VK_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rules are installed, relative to the prefix")
set(VK_PKGCONFIG_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/library.pc.in)

# vk_install_library(TARGET t COMPONENT c DEV_COMPONENT d HEADERS h...
#                    DESCRIPTION text [NAMELINK_IN_RUNTIME])
# Gives a shared library its version and SONAME and installs it (runtime
# component), its public headers and a pkg-config file named after the
# target (development component). NAMELINK_IN_RUNTIME keeps the plain
# lib<name>.so beside the versioned file, for libraries that applications
# load at run time by that name.
function(vk_install_library)
  cmake_parse_arguments(L "NAMELINK_IN_RUNTIME" "TARGET;COMPONENT;DEV_COMPONENT;DESCRIPTION" "HEADERS" ${ARGN})
  set_target_properties(${L_TARGET} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  set(namelink_component ${L_DEV_COMPONENT})
  if(L_NAMELINK_IN_RUNTIME)
    set(namelink_component ${L_COMPONENT})
  endif()
  install(TARGETS ${L_TARGET}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${L_COMPONENT}
      NAMELINK_COMPONENT ${namelink_component})
  install(FILES ${L_HEADERS} DESTINATION ${VK_INSTALL_INCLUDEDIR} COMPONENT ${L_DEV_COMPONENT})
  vk_install_pkgconfig(${L_TARGET} ${L_DEV_COMPONENT} "${L_DESCRIPTION}")
endfunction()

# The prefix in a pkg-config file is the one in force when installing, so
# `cmake --install --prefix DIR` and the packages (installed under /usr) both
# get a file that points at where the library really is.
function(vk_install_pkgconfig name component description)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  set(PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${VK_PKGCONFIG_TEMPLATE} ${template} @ONLY)
  install(CODE "configure_file(\"${template}\" \"${generated}\" @ONLY)" COMPONENT ${component})
  install(FILES ${generated} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()

# vk_install_program(TARGET t COMPONENT c [MANUAL page])
# Installs a program, and its manual page, for the user's PATH.
function(vk_install_program)
  cmake_parse_arguments(P "" "TARGET;COMPONENT;MANUAL" "" ${ARGN})
  install(TARGETS ${P_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})
  if(P_MANUAL)
    vk_install_manual(${P_MANUAL} ${P_COMPONENT})
  endif()
endfunction()

# Manual pages are installed compressed, as Debian expects; -n keeps the
# file's name and time out of the archive, so rebuilds give the same bytes.
function(vk_install_manual page component)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${compressed}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  add_custom_target(manual_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# vk_install_program_with_skf(TARGET t COMPONENT c [MANUAL page])
# For a program that loads SKF libraries from the thirdlib/SKF/ folder beside
# its executable: the program gets a folder of its own under the library
# folder, its thirdlib/SKF/ holds a link to the installed SKF library (so it
# finds it without set-up), and the user's PATH gets a link to the program.
function(vk_install_program_with_skf)
  cmake_parse_arguments(P "" "TARGET;COMPONENT;MANUAL" "" ${ARGN})
  set(home ${CMAKE_INSTALL_LIBDIR}/${P_TARGET})
  install(TARGETS ${P_TARGET} RUNTIME DESTINATION ${home} COMPONENT ${P_COMPONENT})

  set(links ${CMAKE_CURRENT_BINARY_DIR}/install-links)
  set(full_home ${CMAKE_INSTALL_FULL_LIBDIR}/${P_TARGET})
  file(RELATIVE_PATH to_library ${full_home}/thirdlib/SKF
    ${CMAKE_INSTALL_FULL_LIBDIR}/libVeltrakeySKF.so.${PROJECT_VERSION_MAJOR})
  file(RELATIVE_PATH to_program ${CMAKE_INSTALL_FULL_BINDIR} ${full_home}/${P_TARGET})
  file(MAKE_DIRECTORY ${links})
  file(CREATE_LINK ${to_library} ${links}/libVeltrakeySKF.so SYMBOLIC)
  file(CREATE_LINK ${to_program} ${links}/${P_TARGET} SYMBOLIC)
  install(FILES ${links}/libVeltrakeySKF.so DESTINATION ${home}/thirdlib/SKF COMPONENT ${P_COMPONENT})
  install(FILES ${links}/${P_TARGET} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})
  if(P_MANUAL)
    vk_install_manual(${P_MANUAL} ${P_COMPONENT})
  endif()
endfunction()
