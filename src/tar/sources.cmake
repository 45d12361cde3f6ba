target_sources(MoxArchiveObjects PRIVATE
    tar/moxtar.cpp
    tar/moxtar_p.h
    tar/moxtarheader.cpp
    tar/moxtarheader_p.h
    tar/moxtarpax.cpp
    tar/moxtarpax_p.h
    tar/moxtartempcopy.cpp)
mox_public_headers(moxtar.h)
