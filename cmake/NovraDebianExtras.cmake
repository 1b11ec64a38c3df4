# Run by CPack once the install folder is staged under its /opt prefix: what
# a system-wide copy adds beside it. The program on PATH, the entry, icons and
# metainfo where the desktop and software centres look, and the mark by which
# the updater leaves this copy to the package manager.
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(folder ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT EXISTS ${folder}/novra)
  message(FATAL_ERROR "the staged folder ${folder} holds no program")
endif()
file(WRITE ${folder}/package-managed
  "This copy of Novra is installed and updated by the system's package manager.\n")
file(MAKE_DIRECTORY ${root}/usr/bin ${root}/usr/share)
file(CREATE_LINK ${CPACK_PACKAGING_INSTALL_PREFIX}/novra ${root}/usr/bin/novra SYMBOLIC)
file(COPY ${folder}/share/applications ${folder}/share/icons ${folder}/share/metainfo DESTINATION ${root}/usr/share)
