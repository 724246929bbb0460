# The date a build stamps on what it makes: the manual pages' date and the
# packages' file times. SOURCE_DATE_EPOCH (seconds since 1970, UTC) when it
# is set, so that builds of the same sources are identical; else the date
# of the last commit, which a build of the same commit shares; else, outside
# a git checkout, the time of the configure step. Read at configure time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QEVR_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE QEVR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
    endif()
    if(NOT QEVR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        string(TIMESTAMP QEVR_SOURCE_DATE_EPOCH "%s" UTC)
    endif()
    # string(TIMESTAMP) reads the date from the environment.
    set(ENV{SOURCE_DATE_EPOCH} ${QEVR_SOURCE_DATE_EPOCH})
endif()
string(TIMESTAMP QEVR_MAN_DATE "%Y-%m-%d" UTC)
