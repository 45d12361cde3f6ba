# The LZMA, LZMA2, BZip2 and Deflate coders come from compression
# (compression/moxrawcoder_p.h); the branch converters are liblzma's own.
mox_component(sevenzip NEEDS compression)
find_package(ZLIB REQUIRED)
find_package(LibLZMA REQUIRED)

target_sources(MoxArchiveObjects PRIVATE
    sevenzip/mox7zip.cpp
    sevenzip/mox7zip_p.cpp
    sevenzip/mox7zip_p.h
    sevenzip/mox7zipbcj2.cpp
    sevenzip/mox7zipbcj2_p.h
    sevenzip/mox7zipcoder.cpp
    sevenzip/mox7zipcoder_p.h
    sevenzip/mox7zipdecode.cpp
    sevenzip/mox7zipencoder.cpp
    sevenzip/mox7zipencoder_p.h
    sevenzip/mox7zipfileentry.cpp
    sevenzip/mox7zipfileentry_p.h
    sevenzip/mox7zipfiles.cpp
    sevenzip/mox7zipfolderreader.cpp
    sevenzip/mox7zipfolderreader_p.h
    sevenzip/mox7ziplzma2blocks.cpp
    sevenzip/mox7ziplzma2blocks_p.h
    sevenzip/mox7zipmemberdevice.cpp
    sevenzip/mox7zipmemberdevice_p.h
    sevenzip/mox7zipregistration.cpp
    sevenzip/mox7zipwriter.cpp)
mox_public_headers(mox7zip.h)
mox_link_private(ZLIB::ZLIB LibLZMA::LibLZMA)
