mox_component(core)
target_sources(MoxArchiveObjects PRIVATE
    core/moxarchive.cpp
    core/moxarchive_addlocal.cpp
    core/moxarchive_p.h
    core/moxarchiveentry.cpp
    core/moxarchiveentry_extract.cpp
    core/moxarchiveentry_p.h
    core/moxarchiveformat.cpp
    core/moxarchiveformat_p.h
    core/moxarchiveformattable.cpp
    core/moxarchiveprogress.cpp
    core/moxarchiveprogress_p.h
    core/moxarchivelog.cpp
    core/moxarchivelog_p.h
    core/moxextractionroot.cpp
    core/moxextractionroot_p.h
    core/moxfilename.cpp
    core/moxfilename_p.h
    core/moxlimitediodevice.cpp
    core/moxlimitediodevice_p.h
    core/moxlocalfile.cpp
    core/moxlocalfile_p.h
    core/moxlocalpipeline.cpp
    core/moxlocalpipeline_p.h
    core/moxlocalstat.cpp
    core/moxlocalstat_p.h
    core/moxsparsecontents_p.h)
mox_public_headers(moxarchive_export.h moxarchive.h moxarchiveentry.h moxarchiveformat.h
    moxarchiveprogress.h)
# The table of formats (core/moxarchiveformattable.cpp) names the format
# components of the build, each by its MOX_HAVE_<COMPONENT>.
mox_component_definitions(MoxArchiveObjects)
