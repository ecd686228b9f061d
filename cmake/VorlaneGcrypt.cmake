# libgcrypt for the sealed link, as target Vorlane::gcrypt. Natively the
# system's shared library (libgcrypt20-dev). For Windows the DLLs of
# libgcrypt-mingw-w64-dev and libgpg-error-mingw-w64-dev, found under the
# toolchain's root: both are LGPL, and shipping them as DLLs beside the
# programs lets a user swap in a library of their own. Only a sealed link
# needs them.
find_path(VORLANE_GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
if(NOT WIN32)
    find_library(VORLANE_GCRYPT_LIBRARY NAMES gcrypt REQUIRED)
    add_library(Vorlane::gcrypt INTERFACE IMPORTED)
    target_include_directories(Vorlane::gcrypt INTERFACE ${VORLANE_GCRYPT_INCLUDE_DIR})
    target_link_libraries(Vorlane::gcrypt INTERFACE ${VORLANE_GCRYPT_LIBRARY})
    return()
endif()

find_file(VORLANE_GCRYPT_DLL NAMES libgcrypt-20.dll PATH_SUFFIXES bin REQUIRED)
find_file(VORLANE_GPG_ERROR_DLL NAMES libgpg-error-0.dll PATH_SUFFIXES bin REQUIRED)
# The export list lies beside the ordinary import library.
find_library(VORLANE_GCRYPT_IMPLIB NAMES libgcrypt.dll.a REQUIRED)
get_filename_component(gcrypt_library_folder ${VORLANE_GCRYPT_IMPLIB} DIRECTORY)
find_file(VORLANE_GCRYPT_DEF NAMES libgcrypt.def PATHS ${gcrypt_library_folder}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(VORLANE_DLLTOOL NAMES ${VORLANE_MINGW_TRIPLE}-dlltool REQUIRED)

# The DLL files, for the zip and the copies beside the programs.
add_library(Vorlane::gcrypt_dll SHARED IMPORTED)
set_target_properties(Vorlane::gcrypt_dll PROPERTIES IMPORTED_LOCATION ${VORLANE_GCRYPT_DLL})
add_library(Vorlane::gpg_error_dll SHARED IMPORTED)
set_target_properties(Vorlane::gpg_error_dll PROPERTIES IMPORTED_LOCATION ${VORLANE_GPG_ERROR_DLL})

# A program that imported libgcrypt-20.dll the ordinary way would not start
# at all without it, key or no key. The programs import it delay-loaded
# instead, through an import library made from the DLL's own export list:
# nothing is loaded until the first call, and src/seal/gcrypt_library.cpp
# loads both DLLs from the program's folder, or says why it cannot, before
# the seal makes that call. Nothing of ours calls libgpg-error directly; it
# comes in as libgcrypt's own import.
set(VORLANE_GCRYPT_DELAY_LIBRARY ${PROJECT_BINARY_DIR}/delay-import/libgcrypt-delay.a)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${VORLANE_GCRYPT_DEF})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/delay-import)
execute_process(
    COMMAND ${VORLANE_DLLTOOL} --input-def ${VORLANE_GCRYPT_DEF} --dllname libgcrypt-20.dll
            --output-delaylib ${VORLANE_GCRYPT_DELAY_LIBRARY}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${VORLANE_DLLTOOL} could not make ${VORLANE_GCRYPT_DELAY_LIBRARY}")
endif()
add_library(Vorlane::gcrypt INTERFACE IMPORTED)
target_include_directories(Vorlane::gcrypt INTERFACE ${VORLANE_GCRYPT_INCLUDE_DIR})
target_link_libraries(Vorlane::gcrypt INTERFACE ${VORLANE_GCRYPT_DELAY_LIBRARY})

# Wine, like Windows, looks for a program's DLLs beside it: every folder of
# the build tree that holds an executable gets a copy of the two DLLs, so that
# the tests run the programs as the zip ships them. Deferred to the end of the
# top folder, when every target exists.
function(vorlane_executables_in folder out)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    set(found)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            list(APPEND found ${target})
        endif()
    endforeach()
    foreach(subfolder IN LISTS subfolders)
        vorlane_executables_in(${subfolder} more)
        list(APPEND found ${more})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vorlane_copy_runtime_dlls)
    vorlane_executables_in(${PROJECT_SOURCE_DIR} executables)
    set(folders)
    foreach(target IN LISTS executables)
        get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT folder)
            get_target_property(folder ${target} BINARY_DIR)
        endif()
        list(APPEND folders ${folder})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(copies)
    foreach(folder IN LISTS folders)
        foreach(dll IN ITEMS ${VORLANE_GCRYPT_DLL} ${VORLANE_GPG_ERROR_DLL})
            get_filename_component(name ${dll} NAME)
            add_custom_command(OUTPUT ${folder}/${name}
                COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${folder}/${name}
                DEPENDS ${dll} VERBATIM)
            list(APPEND copies ${folder}/${name})
        endforeach()
    endforeach()
    add_custom_target(vorlane_runtime_dlls ALL DEPENDS ${copies})
    # Also when only one program is built.
    foreach(target IN LISTS executables)
        add_dependencies(${target} vorlane_runtime_dlls)
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vorlane_copy_runtime_dlls)
