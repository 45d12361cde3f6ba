# Uses compression when it is part of the build (see below).
mox_component(tar)
target_sources(MoxArchiveObjects PRIVATE
    tar/moxtar.cpp
    tar/moxtar_p.h
    tar/moxtarblockreader.cpp
    tar/moxtarblockreader_p.h
    tar/moxtarcopywriter.cpp
    tar/moxtarcopywriter_p.h
    tar/moxtarcutfile.cpp
    tar/moxtarcutfile_p.h
    tar/moxtarheader.cpp
    tar/moxtarheader_p.h
    tar/moxtarpax.cpp
    tar/moxtarpax_p.h
    tar/moxtarregistration.cpp
    tar/moxtarsequential.cpp
    tar/moxtarsparse.cpp
    tar/moxtarsparse_p.h
    tar/moxtarstreamextraction.cpp
    tar/moxtarstreamextraction_p.h
    tar/moxtarstreamwindow.cpp
    tar/moxtarstreamwindow_p.h
    tar/moxtartempcopy.cpp
    tar/moxtartempspace.cpp
    tar/moxtartempspace_p.h)
mox_public_headers(moxtar.h)
# Compressed tar files need the compression streams; without them the tar
# component reads and writes plain tar only.
mox_has_component(compression mox_tar_compression)
if(mox_tar_compression)
    target_compile_definitions(MoxArchiveObjects PRIVATE MOX_TAR_COMPRESSION)
endif()
