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

# Declares a component, at the top of its sources.cmake:
#   mox_component(<name> [NEEDS <components...>])
# Every component needs core. A needed component left out of MOX_COMPONENTS
# stops the configuration here, rather than the link later.
function(mox_component name)
    cmake_parse_arguments(ARG "" "" "NEEDS" ${ARGN})
    foreach(needed IN LISTS ARG_NEEDS)
        if(NOT needed IN_LIST MOX_ENABLED_COMPONENTS)
            message(FATAL_ERROR "The ${name} component needs ${needed}; add it to MOX_COMPONENTS")
        endif()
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

# True when any of the components is part of this build.
function(mox_has_any_component out)
    foreach(component IN LISTS ARGN)
        if(component IN_LIST MOX_ENABLED_COMPONENTS)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# Compile definitions MOX_HAVE_<COMPONENT> for programs that adapt to the
# components present (the CLI, the tests, the examples, and the table of
# formats in core).
function(mox_component_definitions target)
    foreach(component IN LISTS MOX_ENABLED_COMPONENTS)
        string(TOUPPER "${component}" upper)
        target_compile_definitions(${target} PRIVATE MOX_HAVE_${upper}=1)
    endforeach()
endfunction()

# The names find_package(MoxArchive COMPONENTS ...) takes for the components,
# in the order of MOX_ALL_COMPONENTS.
set(MOX_PACKAGE_COMPONENT_NAMES Core Compression Tar Zip SevenZip Ar Rcc I18n)

# The package names of the components in this build, into out.
function(mox_package_component_names out)
    set(names "")
    foreach(component IN LISTS MOX_ENABLED_COMPONENTS)
        list(FIND MOX_ALL_COMPONENTS ${component} index)
        list(GET MOX_PACKAGE_COMPONENT_NAMES ${index} name)
        list(APPEND names ${name})
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()
