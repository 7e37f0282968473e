# The Windows release, kolbrix-VERSION-win64.zip: the three programs, the
# page, README.txt, LICENSE.txt and the manual pages as HTML, the text files
# with CRLF line ends. Reproducible: fixed times and order, and no build date
# in any file. Without the page no zip is made.
#
# cmake -DOUT=DIR -DVERSION=V -DEXES="a.exe;b.exe;c.exe" -DPAGE=kolbrix.html
#       -DREADME=README.md -DLICENSE=LICENSE -DMANS="x.1;y.1" -DGROFF=groff -P windows_zip.cmake
set(name kolbrix-${VERSION}-win64)
set(stage ${OUT}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
set(entries)

function(text_with_crlf content target)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${target} "${content}")
endfunction()

foreach(exe ${EXES})
    get_filename_component(base ${exe} NAME)
    file(COPY_FILE ${exe} ${stage}/${base})
    list(APPEND entries ${name}/${base})
endforeach()
if(NOT EXISTS "${PAGE}")
    message(FATAL_ERROR "no page at ${PAGE}: a zip without kolbrix.html is not made (cmake --workflow --preset web)")
endif()
file(COPY_FILE ${PAGE} ${stage}/kolbrix.html)
list(APPEND entries ${name}/kolbrix.html)
file(READ ${README} readme)
text_with_crlf("${readme}" ${stage}/README.txt)
file(READ ${LICENSE} licence)
text_with_crlf("${licence}" ${stage}/LICENSE.txt)
list(APPEND entries ${name}/README.txt ${name}/LICENSE.txt)
foreach(page ${MANS})
    get_filename_component(base ${page} NAME)
    execute_process(COMMAND ${GROFF} -man -Thtml ${page} OUTPUT_VARIABLE html RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "groff -Thtml failed on ${page} (apt-get install groff)")
    endif()
    string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
    text_with_crlf("${html}" ${stage}/${base}.html)
    list(APPEND entries ${name}/${base}.html)
endforeach()
list(SORT entries)
file(REMOVE ${OUT}/${name}.zip)
# (CMake's own zip writer stores each file's access and change times.)
execute_process(COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/make_zip.py ${name}.zip . ${entries}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the zip could not be made")
endif()
message(STATUS "${OUT}/${name}.zip")
