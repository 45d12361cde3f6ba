# Deflate, bzip2, LZMA, zstd and xz members go through the compression
# component.
mox_component(zip NEEDS compression)
find_package(ZLIB REQUIRED)
target_sources(MoxArchiveObjects PRIVATE
    zip/moxzip.cpp
    zip/moxzip_p.h
    zip/moxzipfileentry.cpp
    zip/moxzipfileentry_p.h
    zip/moxzipmemberdevice.cpp
    zip/moxzipmemberdevice_p.h
    zip/moxzipmethoddecoder.cpp
    zip/moxzipmethoddecoder_p.h
    zip/moxzippiecewriter.cpp
    zip/moxzippiecewriter_p.h
    zip/moxzipreader.cpp
    zip/moxzipreader_p.h
    zip/moxziprecords.cpp
    zip/moxziprecords_p.h
    zip/moxzipregistration.cpp)
mox_public_headers(moxzip.h moxzipfileentry.h)
mox_link_private(ZLIB::ZLIB)
