# quenlo_man_page(TARGET COMPONENT DESCRIPTION): TARGET.1.gz in section 1, made at build time by
# help2man from the program's own --help, so the manual never drifts from the program. Compressed
# with gzip -9n (the same bytes at every build), as Debian wants. A cross build cannot run its
# programs: it has no manual pages.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "help2man is needed for the manual pages (tools/install-deps.sh build)")
endif()

function(quenlo_man_page target component description)
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${HELP2MAN} --no-info --no-discard-stderr --section 1
                "--version-string=${PROJECT_VERSION}" "--name=${description}"
                --output ${page} $<TARGET_FILE:${target}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${target}
        COMMENT "Manual page of ${target}"
        VERBATIM)
    add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
