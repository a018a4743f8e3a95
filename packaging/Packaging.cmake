# Debian packages, one per audience, built by CPack's DEB generator (`make package`):
#   quenlo-client    the window
#   quenlo-cli       quenlo-cli and the simulated module: no Qt, for headless and cron boxes
#   quenlo-plot      quenlo-plot, the trend picture (Qt Charts, Qt SVG)
#   quenlo-exporter  the Prometheus exporter and its unit, enabled and started on install
#   quenlo-mqtt      the MQTT bridge and its unit, installed but left for the administrator to start
#   quenlo-modbus    the Modbus TCP gateway and its unit, installed but left for the administrator to
#                    start
# Every install() rule names its component; the maintainer scripts and conffiles lists of the
# daemons are in this folder, beside the copyright and changelog every package carries.
set(QUENLO_PACKAGES client cli plot exporter mqtt modbus)
set(QUENLO_PACKAGE_RELEASE 2)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QUENLO_PACKAGES})
# The units and /etc live outside the prefix: the staging folder is DESTDIR, the prefix /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A site that rebuilds the packages names itself here.
set(QUENLO_PACKAGE_MAINTAINER "Quenlo developers <dev@quenlo.invalid>" CACHE STRING
    "The Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${QUENLO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUENLO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quenlo-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION electronics)
# The window is drawn for Liberation Sans; without it Qt falls back to a wider font.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "desktop client for Quenlo LM335 I/O modules
A window (Qt 6, French interface) that connects to a Quenlo network I/O
module, reads the temperature of the LM335 sensor on input AI1, switches
output OUT4 and shows the whole dialogue in a journal.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quenlo-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_CLI_DESCRIPTION "command-line tools for Quenlo LM335 I/O modules
quenlo-cli reads the temperature and switches OUT4 from a shell or a script,
and watches many modules into a CSV or JSON Lines log; quenlo-module-sim
simulates modules for trials and tests. Neither needs a display.")

set(CPACK_DEBIAN_PLOT_PACKAGE_NAME quenlo-plot)
set(CPACK_DEBIAN_PLOT_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PLOT_DESCRIPTION "temperature trend of Quenlo LM335 I/O modules
quenlo-plot draws a log of quenlo-cli watch, live in a window that follows
the log or into a PNG or SVG file.")

# The two packages above were one, quenlo-tools, up to 1.0-1: each takes its files over.
foreach(component CLI PLOT)
    set(CPACK_DEBIAN_${component}_PACKAGE_REPLACES "quenlo-tools (<< 1.0-2)")
    set(CPACK_DEBIAN_${component}_PACKAGE_BREAKS "quenlo-tools (<< 1.0-2)")
endforeach()

set(CPACK_DEBIAN_EXPORTER_PACKAGE_NAME quenlo-exporter)
set(CPACK_DEBIAN_EXPORTER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_EXPORTER_DESCRIPTION "Prometheus exporter for Quenlo LM335 I/O modules
Probes one module per scrape (multi-target pattern, /probe?target=HOST:PORT)
and answers its temperature, OUT4 state and failure reason, with the
exporter's own figures on /metrics. The service listens on 127.0.0.1:9861 and
is started on install.")

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME quenlo-mqtt)
set(CPACK_DEBIAN_MQTT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MQTT_DESCRIPTION "MQTT bridge for Quenlo LM335 I/O modules
Samples every module and publishes its temperature and state on an MQTT
broker, with Home Assistant discovery, and switches OUT4 from a broker message
when asked to. The service waits for its configuration in
/etc/default/quenlo-mqtt and /etc/quenlo-mqtt/modules before it is enabled.")

set(CPACK_DEBIAN_MODBUS_PACKAGE_NAME quenlo-modbus)
set(CPACK_DEBIAN_MODBUS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MODBUS_DESCRIPTION "Modbus TCP gateway for Quenlo LM335 I/O modules
Serves every module as a Modbus TCP unit for PLCs, SCADA, HMIs, Home
Assistant and Node-RED: temperature and OUT4 in registers, coils and
discrete inputs, answered from the latest sample; OUT4 written when asked to.
The service waits for its configuration in /etc/default/quenlo-modbus and
/etc/quenlo-modbus/modules before it is enabled.")

# The daemons' maintainer scripts: postinst is each one's own (the exporter starts on install, the
# bridge does not); prerm and postrm differ only in the unit's name.
set(packaging ${CMAKE_CURRENT_LIST_DIR})
foreach(component exporter mqtt modbus)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(unit ${package}.service)
    set(scripts ${CMAKE_BINARY_DIR}/packaging/${package})
    configure_file(${packaging}/daemon/prerm.in ${scripts}/prerm @ONLY)
    configure_file(${packaging}/daemon/postrm.in ${scripts}/postrm @ONLY)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
        ${packaging}/${package}/postinst ${scripts}/prerm ${scripts}/postrm)
endforeach()
list(APPEND CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_EXTRA ${packaging}/quenlo-mqtt/conffiles)
list(APPEND CPACK_DEBIAN_MODBUS_PACKAGE_CONTROL_EXTRA ${packaging}/quenlo-modbus/conffiles)
list(APPEND CPACK_DEBIAN_EXPORTER_PACKAGE_CONTROL_EXTRA ${packaging}/quenlo-exporter/conffiles)

# Every package carries the copyright and the changelog (gzip -9n: the same bytes at every build)
# in its doc folder, as Debian wants; `make install` (no component named) leaves them out.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${packaging}/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog})
add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
foreach(component ${QUENLO_PACKAGES})
    string(TOUPPER ${component} upper)
    install(FILES ${packaging}/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
