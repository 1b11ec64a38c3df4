# The install folder "novra-<version>", as scripts/package lays it out with
# `cmake --install` and the updater replaces it whole (novra-updates'
# install_swap): everything at the top or below share/, nothing outside it,
# so the folder runs from wherever it is put.
#
#   novra                 the program (the web interface is compiled into it)
#   novra-tunnel          the studio VPN's helper, started from beside the program
#   desktop-entry         "install" / "remove": the entry and icons for this user's desktop
#   share/applications/studio.quorvadel.novra.desktop
#   share/icons/hicolor/<size>/apps/studio.quorvadel.novra.png, scalable/apps/….svg
#   share/metainfo/studio.quorvadel.novra.metainfo.xml
#   share/doc/novra/lwip.COPYING   the licence of lwIP, which the tunnel helper links

set(NOVRA_APP_ID studio.quorvadel.novra)
set(NOVRA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(NOVRA_DESKTOP_SOURCE ${NOVRA_REPO_ROOT}/app/desktop)
set(NOVRA_ICON_SOURCE ${NOVRA_REPO_ROOT}/ui/public/novra.svg)

# The icon in the hicolor sizes, drawn from the interface's own SVG.
function(novra_icons)
  find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
  if(NOT RSVG_CONVERT_EXECUTABLE)
    message(FATAL_ERROR "rsvg-convert (Debian's librsvg2-bin) draws the program's icons: run scripts/setup")
  endif()
  set(pngs)
  foreach(size IN LISTS NOVRA_ICON_SIZES)
    set(png ${PROJECT_BINARY_DIR}/app/icons/${size}x${size}/${NOVRA_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/app/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size} -f png -o ${png} ${NOVRA_ICON_SOURCE}
      DEPENDS ${NOVRA_ICON_SOURCE}
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(novra-icons ALL DEPENDS ${pngs})
endfunction()

# novra_install_folder(PROGRAM <target> VERSION <text> COMPONENT <name> [EXCLUDE_FROM_ALL])
# The folder's install rules for one program: the build's own, or a test's
# program linked with another version.
function(novra_install_folder)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "PROGRAM;VERSION;COMPONENT" "" ${ARGN})
  set(to COMPONENT ${ARG_COMPONENT})
  if(ARG_EXCLUDE_FROM_ALL)
    list(APPEND to EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${ARG_PROGRAM} novra-tunnel-helper RUNTIME DESTINATION . ${to})
  install(PROGRAMS ${NOVRA_DESKTOP_SOURCE}/desktop-entry DESTINATION . ${to})
  install(FILES ${NOVRA_DESKTOP_SOURCE}/${NOVRA_APP_ID}.desktop DESTINATION share/applications ${to})
  foreach(size IN LISTS NOVRA_ICON_SIZES)
    install(FILES ${PROJECT_BINARY_DIR}/app/icons/${size}x${size}/${NOVRA_APP_ID}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps ${to})
  endforeach()
  install(FILES ${NOVRA_ICON_SOURCE} DESTINATION share/icons/hicolor/scalable/apps RENAME ${NOVRA_APP_ID}.svg ${to})
  # The release date follows SOURCE_DATE_EPOCH where a packager sets it.
  string(TIMESTAMP NOVRA_RELEASE_DATE "%Y-%m-%d" UTC)
  set(NOVRA_VERSION ${ARG_VERSION})
  set(metainfo ${PROJECT_BINARY_DIR}/app/metainfo/${ARG_COMPONENT}/${NOVRA_APP_ID}.metainfo.xml)
  configure_file(${NOVRA_DESKTOP_SOURCE}/${NOVRA_APP_ID}.metainfo.xml.in ${metainfo} @ONLY)
  install(FILES ${metainfo} DESTINATION share/metainfo ${to})
  install(FILES ${NOVRA_LWIP_LICENSE} DESTINATION share/doc/novra RENAME lwip.COPYING ${to})
endfunction()
