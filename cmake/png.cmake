# libpng and zlib, linked statically into the programs, as the target
# kolbrix::png:
# - native builds: the static archives of Debian's libpng-dev and zlib1g-dev;
# - Windows: libpng compiled here from Debian's source package
#   (KOLBRIX_LIBPNG_SOURCE, unpacked by tools/fetch-png-deps.sh) with the
#   mingw-w64 toolchain, and zlib from Debian's libz-mingw-w64-dev;
# - other cross builds: Debian's packages of the target, unpacked into
#   KOLBRIX_PNG_SYSROOT by tools/fetch-png-deps.sh;
# - the page (emscripten): libpng and zlib both compiled here from Debian's
#   source packages (emscripten's own ports would download them).
set(KOLBRIX_LIBPNG_SOURCE "" CACHE PATH "libpng's source, for the Windows build")
set(KOLBRIX_PNG_SYSROOT "" CACHE PATH "libpng and zlib packages of a cross build's target, unpacked")
set(KOLBRIX_ZLIB_SOURCE "" CACHE PATH "zlib's source, for the page")

# libpng compiled from its source (KOLBRIX_LIBPNG_SOURCE) with the build's
# own toolchain, as the static library kolbrix_libpng.
function(kolbrix_libpng_from_source)
    set(libpng_dir ${CMAKE_CURRENT_BINARY_DIR}/libpng)
    configure_file(${KOLBRIX_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt ${libpng_dir}/pnglibconf.h COPYONLY)
    set(libpng_sources png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c
                       pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
    list(TRANSFORM libpng_sources PREPEND ${KOLBRIX_LIBPNG_SOURCE}/)
    add_library(kolbrix_libpng STATIC ${libpng_sources})
    target_include_directories(kolbrix_libpng SYSTEM PUBLIC ${KOLBRIX_LIBPNG_SOURCE} ${libpng_dir})
endfunction()

add_library(kolbrix_png INTERFACE)
add_library(kolbrix::png ALIAS kolbrix_png)

if(EMSCRIPTEN)
    foreach(part libpng:png.c zlib:deflate.c)
        string(REPLACE ":" ";" part ${part})
        list(GET part 0 name)
        list(GET part 1 marker)
        string(TOUPPER ${name} upper)
        if(NOT EXISTS "${KOLBRIX_${upper}_SOURCE}/${marker}" AND KOLBRIX_${upper}_SOURCE)
            # Fetched once into the build's deps folder, so that the web
            # preset works from a clean clone.
            execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/fetch-png-deps.sh ${name}-source
                                    ${KOLBRIX_${upper}_SOURCE})
        endif()
        if(NOT EXISTS "${KOLBRIX_${upper}_SOURCE}/${marker}")
            message(FATAL_ERROR "${name}'s source is needed: tools/fetch-png-deps.sh ${name}-source DIR, "
                                "then -DKOLBRIX_${upper}_SOURCE=DIR")
        endif()
    endforeach()
    enable_language(C)
    set(zlib_sources adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c inftrees.c trees.c
                     uncompr.c zutil.c)
    list(TRANSFORM zlib_sources PREPEND ${KOLBRIX_ZLIB_SOURCE}/)
    add_library(kolbrix_zlib STATIC ${zlib_sources})
    target_include_directories(kolbrix_zlib SYSTEM PUBLIC ${KOLBRIX_ZLIB_SOURCE})
    target_compile_options(kolbrix_zlib PRIVATE -Wno-everything)
    kolbrix_libpng_from_source()
    target_link_libraries(kolbrix_libpng PUBLIC kolbrix_zlib)
    target_compile_options(kolbrix_libpng PRIVATE -Wno-everything)
    target_link_libraries(kolbrix_png INTERFACE kolbrix_libpng)
elseif(WIN32)
    if(NOT EXISTS "${KOLBRIX_LIBPNG_SOURCE}/png.c" AND KOLBRIX_LIBPNG_SOURCE)
        # Fetched once, as for the page, so that the Windows presets work
        # from a clean clone.
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/fetch-png-deps.sh libpng-source ${KOLBRIX_LIBPNG_SOURCE})
    endif()
    if(NOT EXISTS "${KOLBRIX_LIBPNG_SOURCE}/png.c")
        message(FATAL_ERROR "libpng's source is needed: tools/fetch-png-deps.sh libpng-source DIR, "
                            "then -DKOLBRIX_LIBPNG_SOURCE=DIR")
    endif()
    find_library(KOLBRIX_ZLIB NAMES libz.a REQUIRED)
    find_path(KOLBRIX_ZLIB_INCLUDE zlib.h REQUIRED)
    enable_language(C)
    kolbrix_libpng_from_source()
    target_include_directories(kolbrix_libpng SYSTEM PUBLIC ${KOLBRIX_ZLIB_INCLUDE})
    target_link_libraries(kolbrix_png INTERFACE kolbrix_libpng ${KOLBRIX_ZLIB})
elseif(KOLBRIX_PNG_SYSROOT)
    set(lib_dir ${KOLBRIX_PNG_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    if(NOT CMAKE_LIBRARY_ARCHITECTURE)
        file(GLOB lib_dir ${KOLBRIX_PNG_SYSROOT}/usr/lib/*-linux-gnu*)
    endif()
    if(NOT EXISTS ${lib_dir}/libpng16.a OR NOT EXISTS ${lib_dir}/libz.a)
        message(FATAL_ERROR "no libpng16.a and libz.a in ${lib_dir}: tools/fetch-png-deps.sh s390x-sysroot DIR")
    endif()
    file(GLOB arch_include ${KOLBRIX_PNG_SYSROOT}/usr/include/*-linux-gnu*)
    target_include_directories(kolbrix_png SYSTEM INTERFACE ${KOLBRIX_PNG_SYSROOT}/usr/include ${arch_include})
    target_link_libraries(kolbrix_png INTERFACE ${lib_dir}/libpng16.a ${lib_dir}/libz.a)
else()
    find_library(KOLBRIX_LIBPNG NAMES libpng16.a libpng.a)
    find_library(KOLBRIX_ZLIB NAMES libz.a)
    find_path(KOLBRIX_PNG_INCLUDE png.h)
    if(NOT KOLBRIX_LIBPNG OR NOT KOLBRIX_ZLIB OR NOT KOLBRIX_PNG_INCLUDE)
        message(FATAL_ERROR "libpng and zlib are needed (apt-get install libpng-dev zlib1g-dev)")
    endif()
    target_include_directories(kolbrix_png SYSTEM INTERFACE ${KOLBRIX_PNG_INCLUDE})
    target_link_libraries(kolbrix_png INTERFACE ${KOLBRIX_LIBPNG} ${KOLBRIX_ZLIB} m)
endif()
