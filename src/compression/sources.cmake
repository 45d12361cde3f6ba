# Compression streams: the filter contract, the five filters, the
# compression device and the raw coders the archive formats use. The codec
# targets are made global so that the internal tests, which link the objects
# from another directory, resolve them too.
mox_component(compression)
find_package(ZLIB REQUIRED GLOBAL)
find_package(BZip2 REQUIRED GLOBAL)
find_package(LibLZMA REQUIRED GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)

target_sources(MoxArchiveObjects PRIVATE
    compression/moxbzip2filter.cpp
    compression/moxbzip2filter_p.h
    compression/moxcompressiondevice.cpp
    compression/moxcompressionformats.cpp
    compression/moxcompressionformats_p.h
    compression/moxcompressioninterrupt_p.h
    compression/moxcompressionlevel.cpp
    compression/moxcompressionlevel_p.h
    compression/moxfilterbase.cpp
    compression/moxgzipfilter.cpp
    compression/moxgzipfilter_p.h
    compression/moxlzmaallocator.cpp
    compression/moxlzmaallocator_p.h
    compression/moxnonefilter.cpp
    compression/moxnonefilter_p.h
    compression/moxparalleldeflate.cpp
    compression/moxparalleldeflate_p.h
    compression/moxrawcoder.cpp
    compression/moxrawcoder_p.h
    compression/moxrawdecoderdevice.cpp
    compression/moxrawdecoderdevice_p.h
    compression/moxxzblockscan.cpp
    compression/moxxzblockscan_p.h
    compression/moxxzdecodermemory_p.h
    compression/moxxzfilter.cpp
    compression/moxxzfilter_p.h
    compression/moxzstdfilter.cpp
    compression/moxzstdfilter_p.h)
mox_public_headers(moxfilterbase.h moxcompressiondevice.h)
mox_link_private(ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD)

# Intel ISA-L inflates gzip and raw deflate about twice as fast as zlib;
# without it zlib does all the work.
option(MOX_WITH_ISAL "Inflate with Intel ISA-L (igzip) where it is found" ON)
if(MOX_WITH_ISAL)
    pkg_check_modules(ISAL IMPORTED_TARGET GLOBAL libisal)
    if(ISAL_FOUND)
        mox_link_private(PkgConfig::ISAL)
        set(mox_isal_found TRUE)
    else()
        find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
        find_library(ISAL_LIBRARY isal)
        if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
            add_library(MoxIsal INTERFACE IMPORTED GLOBAL)
            target_include_directories(MoxIsal INTERFACE "${ISAL_INCLUDE_DIR}")
            target_link_libraries(MoxIsal INTERFACE "${ISAL_LIBRARY}")
            mox_link_private(MoxIsal)
            set(mox_isal_found TRUE)
        endif()
    endif()
    if(mox_isal_found)
        set_property(SOURCE compression/moxgzipfilter.cpp APPEND PROPERTY
                     COMPILE_DEFINITIONS MOX_HAVE_ISAL)
        message(STATUS "Inflating with ISA-L")
    else()
        message(STATUS "ISA-L not found: inflating with zlib")
    endif()
endif()
