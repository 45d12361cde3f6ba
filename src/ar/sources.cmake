mox_component(ar)
target_sources(MoxArchiveObjects PRIVATE
    ar/moxar.cpp
    ar/moxar_p.h
    ar/moxarregistration.cpp)
mox_public_headers(moxar.h)
