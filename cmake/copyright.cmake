# The licence in the machine-readable form Debian reads, made from LICENSE
# so that the two cannot drift apart: build/copyright.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qevr_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" qevr_match "${qevr_licence}")
set(QEVR_COPYRIGHT_HOLDER ${CMAKE_MATCH_1})
string(FIND "${qevr_licence}" "Permission is hereby granted" qevr_licence_start)
string(SUBSTRING "${qevr_licence}" ${qevr_licence_start} -1 qevr_licence)
string(STRIP "${qevr_licence}" qevr_licence)
# Each line indented by one blank, an empty line written as " .".
string(REPLACE "\n\n" "\n.\n" qevr_licence "${qevr_licence}")
string(REPLACE "\n" "\n " QEVR_LICENSE_TEXT " ${qevr_licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
