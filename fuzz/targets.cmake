# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the regression replay of the test suite (tests/robustness).
#
# For each name in MOX_FUZZ_TARGETS: MOX_FUZZ_<name>_SOURCE (relative to
# fuzz/) and MOX_FUZZ_<name>_DEFINITIONS. A target is listed only when the
# components it needs are in the build. Its seed corpus is
# fuzz/corpus/<name>/, its regression files fuzz/regressions/<name>/.

set(MOX_FUZZ_TARGETS "")

function(mox_fuzz_target name)
    cmake_parse_arguments(ARG "" "SOURCE" "COMPONENTS;DEFINITIONS" ${ARGN})
    foreach(component IN LISTS ARG_COMPONENTS)
        mox_has_component(${component} present)
        if(NOT present)
            return()
        endif()
    endforeach()
    set(MOX_FUZZ_${name}_SOURCE ${ARG_SOURCE} PARENT_SCOPE)
    set(MOX_FUZZ_${name}_DEFINITIONS ${ARG_DEFINITIONS} PARENT_SCOPE)
    set(MOX_FUZZ_TARGETS ${MOX_FUZZ_TARGETS} ${name} PARENT_SCOPE)
endfunction()

mox_fuzz_target(fuzz_gzip SOURCE fuzz_compression.cpp COMPONENTS compression
                DEFINITIONS MOX_FUZZ_COMPRESSION=GZip)
mox_fuzz_target(fuzz_bzip2 SOURCE fuzz_compression.cpp COMPONENTS compression
                DEFINITIONS MOX_FUZZ_COMPRESSION=BZip2)
mox_fuzz_target(fuzz_xz SOURCE fuzz_compression.cpp COMPONENTS compression
                DEFINITIONS MOX_FUZZ_COMPRESSION=Xz)
mox_fuzz_target(fuzz_zstd SOURCE fuzz_compression.cpp COMPONENTS compression
                DEFINITIONS MOX_FUZZ_COMPRESSION=Zstd)
mox_fuzz_target(fuzz_tar SOURCE fuzz_tar.cpp COMPONENTS tar)
mox_fuzz_target(fuzz_tar_gz SOURCE fuzz_tar.cpp COMPONENTS tar compression
                DEFINITIONS MOX_FUZZ_TAR_MIME="application/x-gzip")
mox_fuzz_target(fuzz_tar_bz2 SOURCE fuzz_tar.cpp COMPONENTS tar compression
                DEFINITIONS MOX_FUZZ_TAR_MIME="application/x-bzip")
mox_fuzz_target(fuzz_tar_xz SOURCE fuzz_tar.cpp COMPONENTS tar compression
                DEFINITIONS MOX_FUZZ_TAR_MIME="application/x-xz")
mox_fuzz_target(fuzz_tar_zst SOURCE fuzz_tar.cpp COMPONENTS tar compression
                DEFINITIONS MOX_FUZZ_TAR_MIME="application/zstd")
mox_fuzz_target(fuzz_zip SOURCE fuzz_zip.cpp COMPONENTS zip)
mox_fuzz_target(fuzz_7z SOURCE fuzz_7z.cpp COMPONENTS sevenzip)
mox_fuzz_target(fuzz_ar SOURCE fuzz_ar.cpp COMPONENTS ar)
mox_fuzz_target(fuzz_rcc SOURCE fuzz_rcc.cpp COMPONENTS rcc)
mox_fuzz_target(fuzz_tar_append SOURCE fuzz_append.cpp COMPONENTS tar
                DEFINITIONS MOX_FUZZ_APPEND="tar")
mox_fuzz_target(fuzz_zip_append SOURCE fuzz_append.cpp COMPONENTS zip
                DEFINITIONS MOX_FUZZ_APPEND="zip")
mox_fuzz_target(fuzz_7z_append SOURCE fuzz_append.cpp COMPONENTS sevenzip
                DEFINITIONS MOX_FUZZ_APPEND="7z")
# Whatever the input, through the table of formats and the reader it picks.
mox_fuzz_target(fuzz_open SOURCE fuzz_open.cpp)
