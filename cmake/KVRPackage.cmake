# The Debian package: every installed module (see kvr_install), the desktop
# entries and icons, commands on PATH, and the dependencies dpkg-shlibdeps
# reads from the shared libraries. Nothing runs at install time: Migrada and
# Firewend are run afterwards by the operator (README, "Installing").
# Build it with scripts/build-deb.sh or "cpack -G DEB" in a build folder.

set(KVR_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KVR_LINK_DIR ${CMAKE_BINARY_DIR}/package-links)

# Commands on PATH: links into the private folder. The programs see their
# real folder (/proc/self/exe), so they still find their plug-ins beside them.
set(kvr_commands Telvane4 KVRLogViewer Migrada Firewend xci-editor station-replay)
file(MAKE_DIRECTORY ${KVR_LINK_DIR})
foreach(command IN LISTS kvr_commands)
  if(TARGET ${command})
    file(CREATE_LINK ../libexec/vision-station/${command} ${KVR_LINK_DIR}/${command} SYMBOLIC)
    install(FILES ${KVR_LINK_DIR}/${command} DESTINATION bin COMPONENT station)
  endif()
endforeach()

# A desktop entry and an icon for each program an operator starts from the
# menu; the connection editor's only when it is built.
set(kvr_desktop telvane4:Telvane4 logviewer:KVRLogViewer xci-editor:xci-editor)
foreach(item IN LISTS kvr_desktop)
  string(REPLACE ":" ";" pair ${item})
  list(GET pair 0 entry)
  list(GET pair 1 program)
  if(TARGET ${program})
    install(FILES ${KVR_PACKAGING_DIR}/vision-station-${entry}.desktop DESTINATION share/applications COMPONENT station)
    install(FILES ${KVR_PACKAGING_DIR}/vision-station-${entry}.svg DESTINATION share/icons/hicolor/scalable/apps
      COMPONENT station)
  endif()
endforeach()
# The connection editor edits one file: its entry opens connection files
# (the .xci type) instead of standing in the menu without one.
if(TARGET xci-editor)
  install(FILES ${KVR_PACKAGING_DIR}/vision-station-mime.xml DESTINATION share/mime/packages
    RENAME vision-station.xml COMPONENT station)
endif()
if(TARGET KVRLogViewer)
  install(PROGRAMS ${KVR_PACKAGING_DIR}/vision-station-log DESTINATION ${KVR_INSTALL_DIR} COMPONENT station)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/importer.md ${CMAKE_SOURCE_DIR}/docs/firewall.md
  DESTINATION share/doc/vision-station COMPONENT station)

# Who answers for the package. A shop that builds its own sets its address.
set(KVR_PACKAGE_MAINTAINER "Quarnex vision station maintainers <vision-station@quarnex.example>"
  CACHE STRING "Maintainer of the Debian package: a name and a mail address")

# Debian's documents of a package: the machine-readable copyright file (the
# licences of every library the modules link) and the changelog, gzipped.
set(KVR_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${KVR_DOC_DIR})
configure_file(${KVR_PACKAGING_DIR}/changelog.in ${KVR_DOC_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${KVR_DOC_DIR}/changelog.gz
  COMMAND gzip -9n -c ${KVR_DOC_DIR}/changelog > ${KVR_DOC_DIR}/changelog.gz
  DEPENDS ${KVR_DOC_DIR}/changelog VERBATIM)
install(FILES ${KVR_PACKAGING_DIR}/copyright ${KVR_DOC_DIR}/changelog.gz
  DESTINATION share/doc/vision-station COMPONENT station)

# A manual page for every command on PATH, from the program's own --help.
set(kvr_summaries
  "Telvane4|machine-vision station: finds registration marks for a cutting machine"
  "KVRLogViewer|shows an HTML log of the vision station"
  "Migrada|moves the settings of earlier versions into the current layout"
  "Firewend|lets the vision station's programs receive through the firewall"
  "xci-editor|edits a machine connection's settings file"
  "station-replay|runs recorded finds of the vision station again and compares the answers")
set(kvr_manpages ${KVR_DOC_DIR}/changelog.gz)
foreach(item IN LISTS kvr_summaries)
  string(FIND "${item}" "|" bar)
  string(SUBSTRING "${item}" 0 ${bar} command)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${item}" ${after} -1 summary)
  if(NOT command IN_LIST kvr_commands)
    message(FATAL_ERROR "${command} has a manual page summary but is no command on PATH")
  endif()
  if(TARGET ${command})
    set(page ${KVR_DOC_DIR}/${command}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND bash ${KVR_PACKAGING_DIR}/make-manpage.sh $<TARGET_FILE:${command}> ${command} "${summary}"
        ${PROJECT_VERSION} ${page}
      DEPENDS ${command} ${KVR_PACKAGING_DIR}/make-manpage.sh VERBATIM)
    list(APPEND kvr_manpages ${page})
    install(FILES ${page} DESTINATION share/man/man1 COMPONENT station)
  endif()
endforeach()
foreach(command IN LISTS kvr_commands)
  if(NOT "${kvr_summaries}" MATCHES "(^|;)${command}\\|")
    message(FATAL_ERROR "the command ${command} has no manual page summary in kvr_summaries")
  endif()
endforeach()
add_custom_target(kvr_package_docs ALL DEPENDS ${kvr_manpages})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vision-station)
set(CPACK_PACKAGE_VENDOR Quarnex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KVR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine-vision station for cutting machines, with camera plug-ins and tools")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The vision station Telvane4 finds printed registration marks for a
 computer-controlled cutting machine, with its camera plug-ins, the raster
 translator, the log viewer and monitor, the settings importer Migrada and the
 firewall configurator Firewend.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Migrada sets the data folders' ACLs with setfacl; Firewend needs one of
# the firewall tools, which a machine without a firewall does not.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "acl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nftables | ufw | firewalld")
set(CPACK_STRIP_FILES ON)
# Only what the modules install for the station, in one package.
set(CPACK_COMPONENTS_ALL station)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)

if(KVR_BUILD_TESTS AND TARGET Telvane4 AND TARGET smartcam-sim AND TARGET controller-console
   AND TARGET KVRCamera_Ethernet)
  find_program(KVR_DPKG_DEB dpkg-deb)
  if(KVR_DPKG_DEB)
    add_test(NAME package_install_runs_station
      COMMAND bash ${KVR_PACKAGING_DIR}/tests/install-test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    set_tests_properties(package_install_runs_station PROPERTIES TIMEOUT 600 LABELS package)
  else()
    message(STATUS "package test skipped: dpkg-deb not found")
  endif()
endif()
