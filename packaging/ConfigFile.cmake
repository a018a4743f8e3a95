# quenlo_config_file(SOURCE DESTINATION COMPONENT): a daemon's configuration file, installed at
# DESTINATION (absolute: /etc whatever the prefix, as the units read it there) unless a file is
# already there, so that `make install` never overwrites an administrator's settings. In the
# packages these files are conffiles, which dpkg keeps across upgrades.
function(quenlo_config_file source destination component)
    get_filename_component(folder ${destination} DIRECTORY)
    get_filename_component(name ${destination} NAME)
    install(CODE "
        if(NOT EXISTS \"\$ENV{DESTDIR}${destination}\")
            file(INSTALL \"${source}\" DESTINATION \"${folder}\" RENAME \"${name}\"
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()"
        COMPONENT ${component})
endfunction()
