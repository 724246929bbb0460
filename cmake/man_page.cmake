# qevr_add_man_page(man/NAME.SECTION.in): fills in the version and the date
# (see source_date.cmake) and installs the page with the tools. A Debian
# package gets it compressed (see debian_finish.cmake).
function(qevr_add_man_page source)
    get_filename_component(page ${source} NAME_WLE)
    string(REGEX MATCH "[1-9]$" section ${page})
    configure_file(${source} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    if(QEVR_INSTALL)
        install(FILES ${PROJECT_BINARY_DIR}/man/${page}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tool)
    endif()
endfunction()
