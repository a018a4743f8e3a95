# CLI11 is headers alone: the Windows build takes Debian's, seen through a folder of the build
# that holds nothing else of the host's (the host's /usr/include would shadow MinGW's headers).
if(NOT TARGET CLI11::CLI11)
    set(cli11_headers ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${cli11_headers})
    file(CREATE_LINK /usr/include/CLI ${cli11_headers}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_headers})
endif()
