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
    compression/moxfilterbase.cpp
    compression/moxgzipfilter.cpp
    compression/moxgzipfilter_p.h
    compression/moxnonefilter.cpp
    compression/moxnonefilter_p.h
    compression/moxparalleldeflate.cpp
    compression/moxparalleldeflate_p.h
    compression/moxrawcoder.cpp
    compression/moxrawcoder_p.h
    compression/moxrawdecoderdevice.cpp
    compression/moxrawdecoderdevice_p.h
    compression/moxxzfilter.cpp
    compression/moxxzfilter_p.h
    compression/moxzstdfilter.cpp
    compression/moxzstdfilter_p.h)
mox_public_headers(moxfilterbase.h moxcompressiondevice.h)
mox_link_private(ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD)
