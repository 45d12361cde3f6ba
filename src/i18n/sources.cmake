mox_component(i18n)
target_sources(MoxArchiveObjects PRIVATE
    i18n/moxassets.cpp
    i18n/moxassets_p.h
    i18n/moxtranslationloader.cpp
    i18n/moxtranslationloader_p.h)

# "assets:/" stands for the installation prefix on desktop systems; the
# library finds it from its own folder, so it needs the way back up.
file(RELATIVE_PATH mox_libdir_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}" "/prefix")
target_compile_definitions(MoxArchiveObjects PRIVATE
    MOX_LIBDIR_TO_PREFIX="${mox_libdir_to_prefix}"
    MOX_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}")
mox_link_private(${CMAKE_DL_LIBS})

# The catalogs: translations/moxarchive6_qt_<locale>.ts, compiled by
# lrelease into the layout they are installed in,
# share/locale/<locale>/LC_MESSAGES/moxarchive6_qt.qm. In the build tree they
# lie below assets/, where tests find them.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
set(MOX_ASSETS_DIR "${PROJECT_BINARY_DIR}/assets" CACHE INTERNAL "Catalogs of the build tree")
file(GLOB mox_catalog_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/translations/moxarchive6_qt_*.ts")
set(mox_catalogs "")
foreach(ts IN LISTS mox_catalog_sources)
    get_filename_component(ts_name "${ts}" NAME_WE)
    string(REGEX REPLACE "^moxarchive6_qt_" "" locale "${ts_name}")
    set(qm_dir "${MOX_ASSETS_DIR}/share/locale/${locale}/LC_MESSAGES")
    add_custom_command(OUTPUT "${qm_dir}/moxarchive6_qt.qm"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${qm_dir}"
        COMMAND Qt6::lrelease -silent "${ts}" -qm "${qm_dir}/moxarchive6_qt.qm"
        DEPENDS "${ts}" Qt6::lrelease
        COMMENT "Compiling the ${locale} catalog"
        VERBATIM)
    list(APPEND mox_catalogs "${qm_dir}/moxarchive6_qt.qm")
    # The library looks for "share/" below its prefix whatever the data
    # folder is called, so the path is fixed here.
    install(FILES "${qm_dir}/moxarchive6_qt.qm"
        DESTINATION "share/locale/${locale}/LC_MESSAGES")
endforeach()
add_custom_target(MoxArchiveCatalogs ALL DEPENDS ${mox_catalogs})
add_dependencies(MoxArchive MoxArchiveCatalogs)
