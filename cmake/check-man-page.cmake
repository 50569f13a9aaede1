# Checks a page help2man made from a tool's --help and --version (cmake -DPAGE=... -DTOOL=...
# -P check-man-page.cmake): help2man writes a page whatever the tool printed, so a tool that
# could not run (a cross build's binary run without its emulator) would otherwise be installed
# as a page of the shell's error message.
file(READ ${PAGE} page)
string(TOUPPER ${TOOL} title)
if(NOT page MATCHES "\n\\.TH ${title} \"1\"" OR NOT page MATCHES "\\\\-\\\\-help")
    file(REMOVE ${PAGE})
    message(FATAL_ERROR "${PAGE}: ${TOOL} --help did not run, or printed no options")
endif()
