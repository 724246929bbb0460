# Run by cpack on the staged files of each package before it is built, doing
# what debhelper does for a Debian package: binaries stripped, manual pages
# and the changelog compressed with gzip -9n (no name, no time stamp), the
# machine-readable copyright file and the changelog in the package's doc
# folder, the package's lintian overrides, and the usual permissions. Every
# file time becomes SOURCE_DATE_EPOCH, so that builds of the same sources
# give the same packages.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QEVR_SOURCE_DATE_EPOCH})
endif()

function(qevr_run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(qevr_gzip file)
    qevr_run(${CPACK_QEVR_GZIP} -9nf ${file})
endfunction()

function(qevr_is_elf file result)
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# The options dh_strip uses.
function(qevr_strip root)
    file(GLOB_RECURSE files ${root}/*)
    foreach(file IN LISTS files)
        if(IS_SYMLINK ${file})
            continue()
        endif()
        qevr_is_elf(${file} elf)
        if(file MATCHES "\\.a$")
            qevr_run(${CPACK_QEVR_STRIP} --strip-debug --remove-section=.comment
                --remove-section=.note --enable-deterministic-archives ${file})
        elseif(elf)
            qevr_run(${CPACK_QEVR_STRIP} --remove-section=.comment --remove-section=.note
                --strip-unneeded ${file})
        endif()
    endforeach()
endfunction()

function(qevr_add_file source destination)
    get_filename_component(folder ${destination} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${source} ${destination})
endfunction()

# Executables and folders 0755, all else 0644 (shared objects such as a
# Python module too), as dh_fixperms leaves them.
function(qevr_fix_permissions root)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK ${entry})
            continue()
        endif()
        qevr_is_elf(${entry} elf)
        if(IS_DIRECTORY ${entry} OR (elf AND NOT entry MATCHES "\\.(a|so(\\..*)?)$"))
            file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
    set(doc ${root}/share/doc/${package})

    qevr_strip(${root})
    file(GLOB_RECURSE pages ${root}/share/man/*)
    foreach(page IN LISTS pages)
        if(NOT page MATCHES "\\.gz$")
            qevr_gzip(${page})
        endif()
    endforeach()

    qevr_add_file(${CPACK_QEVR_COPYRIGHT} ${doc}/copyright)
    qevr_add_file(${CPACK_QEVR_PACKAGING_DIR}/changelog ${doc}/changelog)
    qevr_gzip(${doc}/changelog)
    set(overrides ${CPACK_QEVR_PACKAGING_DIR}/${package}.lintian-overrides)
    if(EXISTS ${overrides})
        qevr_add_file(${overrides} ${root}/share/lintian/overrides/${package})
    endif()
    qevr_fix_permissions(${CPACK_TEMPORARY_DIRECTORY}/${component})
endforeach()
