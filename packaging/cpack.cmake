# Debian packages made by CPack from the install components: one runtime
# package per library, one development package per library (header and
# pkg-config file), and the programs. Included last, once every install rule
# of the project is known. scripts/package.sh builds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrakey)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltrakey")
set(VK_PACKAGE_MAINTAINER "Veltrakey developers <veltrakey@localhost>" CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${VK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host software for the Veltrakey USB cryptographic token")
# Packages always install below /usr, whatever prefix the build was set up with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Dependencies on system libraries come from the binaries themselves; our
# libraries publish shlibs files for packages built against them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(vk_soversion ${PROJECT_VERSION_MAJOR})
# component  package name  section  summary
set(vk_packages
  "skf|libveltrakeyskf${vk_soversion}|libs|Veltrakey SKF smart-token library, with the token's udev rules"
  "skf-dev|libveltrakeyskf-dev|libdevel|Veltrakey SKF smart-token library: header and pkg-config file"
  "quillon|libquillon${vk_soversion}|libs|Quillon SM2, SM3, SM4 and SM9 cryptography library"
  "quillon-dev|libquillon-dev|libdevel|Quillon cryptography library: header and pkg-config file"
  "parlomin|libparlomin${vk_soversion}|libs|Parlomin DER X.509 certificate and CRL reader library"
  "parlomin-dev|libparlomin-dev|libdevel|Parlomin certificate reader: header and pkg-config file"
  "ravenet|libravenet${vk_soversion}|libs|Ravenet PIN dialog library"
  "ravenet-dev|libravenet-dev|libdevel|Ravenet PIN dialogs: header and pkg-config file"
  "tools|veltrakey-tools|utils|skftool and tokensim: token command line and virtual token"
  "pkcs11|veltrakey-pkcs11|libs|Veltrakey token PKCS #11 module, registered with p11-kit"
  "tessaloom|tessaloom|utils|Tessaloom desktop tool for SKF tokens")
# A development package needs its library; the programs that load the SKF
# library at run time need it too (no linker dependency records that).
set(vk_package_needs
  "skf-dev|skf" "quillon-dev|quillon" "parlomin-dev|parlomin" "ravenet-dev|ravenet"
  "tools|skf" "tessaloom|skf" "pkcs11|skf")

get_cmake_property(vk_installed_components COMPONENTS)
foreach(entry IN LISTS vk_packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 summary)
  string(TOUPPER ${component} key)
  set(CPACK_DEBIAN_${key}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${key}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${key}_DESCRIPTION ${summary})
endforeach()
foreach(entry IN LISTS vk_package_needs)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 needed)
  string(TOUPPER ${component} key)
  if(needed IN_LIST vk_installed_components)
    list(APPEND CPACK_COMPONENT_${key}_DEPENDS ${needed})
  endif()
endforeach()

# Every installed file must belong to a package of the table above.
foreach(component IN LISTS vk_installed_components)
  string(TOUPPER ${component} key)
  if(NOT DEFINED CPACK_DEBIAN_${key}_PACKAGE_NAME)
    message(FATAL_ERROR "install component '${component}' has no Debian package in packaging/cpack.cmake")
  endif()
endforeach()

include(CPack)
