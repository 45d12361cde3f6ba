# Helpers used by the component source lists (src/<component>/sources.cmake).
#
# Every component adds its sources to the object library MoxArchiveObjects.
# The shared library MoxArchive is linked from those objects; tests that need
# the library's internal classes link the objects directly.

# Adds a library the component depends on to both the objects and the shared
# library, without exposing it to consumers of the installed package.
function(mox_link_private)
    target_link_libraries(MoxArchiveObjects PUBLIC ${ARGN})
    target_link_libraries(MoxArchive PRIVATE ${ARGN})
endfunction()

# Adds public headers (under include/MoxArchive/) to the component and to the
# installed set.
function(mox_public_headers)
    foreach(header IN LISTS ARGN)
        target_sources(MoxArchiveObjects PRIVATE
            "${PROJECT_SOURCE_DIR}/include/MoxArchive/${header}")
        set_property(GLOBAL APPEND PROPERTY MOX_PUBLIC_HEADERS
            "${PROJECT_SOURCE_DIR}/include/MoxArchive/${header}")
    endforeach()
endfunction()

# True when the component is part of this build.
function(mox_has_component component out)
    if(component IN_LIST MOX_ENABLED_COMPONENTS)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Compile definitions MOX_HAVE_<COMPONENT> for programs that adapt to the
# components present (the CLI, the tests, the examples).
function(mox_component_definitions target)
    foreach(component IN LISTS MOX_ENABLED_COMPONENTS)
        string(TOUPPER "${component}" upper)
        target_compile_definitions(${target} PRIVATE MOX_HAVE_${upper}=1)
    endforeach()
endfunction()
