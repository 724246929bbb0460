# One of the project's executables: its main.cpp over the library target
# `core` that holds the rest of its code (so that tests link the same
# code), at the top of the build folder where the README's commands find
# it, hardened, with its manual page.
function(qevr_add_tool name core man_page)
    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE
        ${core} qevr_warnings qevr_no_exceptions qevr_large_files)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    qevr_harden_executable(${name})
    qevr_add_man_page(${man_page})
endfunction()
