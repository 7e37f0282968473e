# The Windows executable carries its version record: the strings of the
# record, stored as UTF-16LE, must all be in the file.
file(READ ${EXE} content HEX)
foreach(text "${DESCRIPTION}" "Quorvane games utilities" "${VERSION}" "080904E4" "${NAME}.exe")
    string(HEX "${text}" ascii)
    string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
    string(FIND "${content}" "${utf16}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the version record lacks \"${text}\"")
    endif()
endforeach()
