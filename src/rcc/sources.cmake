mox_component(rcc)
target_sources(MoxArchiveObjects PRIVATE
    rcc/moxrcc.cpp
    rcc/moxrcc_p.h
    rcc/moxrccfileentry.cpp
    rcc/moxrccfileentry_p.h
    rcc/moxrccformat.cpp
    rcc/moxrccformat_p.h
    rcc/moxrccregistration.cpp)
mox_public_headers(moxrcc.h)
