# quenlo_systemd_unit(NAME COMPONENT): NAME.service from NAME.service.in of the calling folder,
# in the build tree (the tests verify it) and installed with the paths of the install itself, so
# that one build serves `make install` (/usr/local) and the packages (/usr). Under /usr the unit
# goes where this system's systemd looks for packaged units (systemd.pc, /lib/systemd/system on
# Debian 12); under another prefix, into that prefix's lib/systemd/system.
find_package(PkgConfig REQUIRED)
pkg_get_variable(QUENLO_SYSTEM_UNIT_DIR systemd systemdsystemunitdir)
if(NOT QUENLO_SYSTEM_UNIT_DIR)
    set(QUENLO_SYSTEM_UNIT_DIR /lib/systemd/system)
endif()

function(quenlo_systemd_unit name component)
    set(template ${CMAKE_CURRENT_SOURCE_DIR}/${name}.service.in)
    configure_file(${template} ${name}.service @ONLY)
    set(installed ${CMAKE_CURRENT_BINARY_DIR}/installed/${name}.service)
    install(CODE "
        set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        configure_file(\"${template}\" \"${installed}\" @ONLY)
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(unit_dir \"${QUENLO_SYSTEM_UNIT_DIR}\")
        else()
            set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
        endif()
        file(INSTALL \"${installed}\" DESTINATION \"\${unit_dir}\"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
        COMPONENT ${component})
endfunction()
