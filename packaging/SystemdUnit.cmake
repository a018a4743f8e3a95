# quenlo_systemd_unit(NAME COMPONENT): NAME.service from NAME.service.in of the calling folder, in
# two forms: for this build's prefix (the build tree, where the tests verify it, and
# `make install`), and for the packages, whose prefix CPack sets to /usr at install time. The
# packaged unit goes where this system's systemd looks for packaged units (systemd.pc:
# /lib/systemd/system on Debian 12); another prefix's into that prefix's lib/systemd/system.
find_package(PkgConfig REQUIRED)
pkg_get_variable(QUENLO_SYSTEM_UNIT_DIR systemd systemdsystemunitdir)
if(NOT QUENLO_SYSTEM_UNIT_DIR)
    set(QUENLO_SYSTEM_UNIT_DIR /lib/systemd/system)
endif()

function(quenlo_systemd_unit name component)
    set(template ${CMAKE_CURRENT_SOURCE_DIR}/${name}.service.in)
    configure_file(${template} ${name}.service @ONLY)
    set(CMAKE_INSTALL_FULL_BINDIR /usr/${CMAKE_INSTALL_BINDIR})
    configure_file(${template} packaged/${name}.service @ONLY)
    install(CODE "
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(unit \"${CMAKE_CURRENT_BINARY_DIR}/packaged/${name}.service\")
            set(unit_dir \"${QUENLO_SYSTEM_UNIT_DIR}\")
        else()
            set(unit \"${CMAKE_CURRENT_BINARY_DIR}/${name}.service\")
            set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
        endif()
        file(INSTALL \"\${unit}\" DESTINATION \"\${unit_dir}\"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
        COMPONENT ${component})
endfunction()
