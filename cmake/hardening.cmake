# The tools parse files of unknown origin, so they carry the protections
# Debian builds its own packages with: a stack protector, fortified C library
# calls, stack clash protection, control-flow protection, position-independent
# code, and relocations made read-only at start-up. Each flag is used only
# where the compiler or linker takes it (-fcf-protection exists on x86 only,
# stack clash protection not on every target), so cross builds still work.
#
#   qevr_harden_library(NAME)     compiles a library with the options, as
#                                 position-independent code (and links it
#                                 with full RELRO when shared); a program
#                                 that takes the library gets none of them
#   qevr_harden_executable(NAME)  compiles an executable with the options and
#                                 links it with full RELRO as a PIE, or as a
#                                 static PIE when QEVR_STATIC_LINK asks for a
#                                 static binary
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

option(QEVR_HARDENING "Build with stack protector, fortified calls, PIE and full RELRO" ON)

# The compile options; the link options are the executables' alone.
add_library(qevr_hardening INTERFACE)
set(QEVR_HARDENING_LINK_OPTIONS "")

# A flag the compiler only warns about is of no use: the checks treat
# warnings as failures.
function(qevr_add_compile_flag_if_supported flag)
    string(MAKE_C_IDENTIFIER "QEVR_CXX_HAS${flag}" result)
    set(CMAKE_REQUIRED_FLAGS -Werror)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
        target_compile_options(qevr_hardening INTERFACE ${flag})
    endif()
endfunction()

function(qevr_add_link_flag_if_supported flag)
    string(MAKE_C_IDENTIFIER "QEVR_LINKER_HAS${flag}" result)
    check_linker_flag(CXX ${flag} ${result})
    if(${result})
        list(APPEND QEVR_HARDENING_LINK_OPTIONS ${flag})
        set(QEVR_HARDENING_LINK_OPTIONS ${QEVR_HARDENING_LINK_OPTIONS} PARENT_SCOPE)
    endif()
endfunction()

function(qevr_check_links_with flag result)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
    check_cxx_source_compiles("int main() { return 0; }" ${result})
endfunction()

if(QEVR_HARDENING)
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
        qevr_add_compile_flag_if_supported(${flag})
    endforeach()
    # Fortified calls need the optimiser (the C library warns without it),
    # and a level the flags already choose, as Debian's do, is kept.
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
        target_compile_options(qevr_hardening INTERFACE
            "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    qevr_add_link_flag_if_supported(LINKER:-z,relro)
    qevr_add_link_flag_if_supported(LINKER:-z,now)
    qevr_check_links_with(-pie QEVR_LINKS_PIE)
    qevr_check_links_with(-static-pie QEVR_LINKS_STATIC_PIE)
endif()

function(qevr_harden_library target)
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:qevr_hardening>)
    # Used when the library is shared; a static library passes none on.
    target_link_options(${target} PRIVATE ${QEVR_HARDENING_LINK_OPTIONS})
    if(QEVR_HARDENING)
        set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
endfunction()

function(qevr_harden_executable target)
    target_link_libraries(${target} PRIVATE qevr_hardening)
    target_link_options(${target} PRIVATE ${QEVR_HARDENING_LINK_OPTIONS})
    if(QEVR_HARDENING)
        set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
    if(QEVR_STATIC_LINK)
        # A run costs little more than starting a process: a static binary
        # skips the dynamic loader. A static PIE keeps address space layout
        # randomisation; it relocates itself at start-up.
        if(QEVR_LINKS_STATIC_PIE)
            target_link_options(${target} PRIVATE -static-pie)
        else()
            target_link_options(${target} PRIVATE -static)
        endif()
    elseif(QEVR_LINKS_PIE)
        target_link_options(${target} PRIVATE -pie)
    endif()
endfunction()
