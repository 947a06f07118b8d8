# One library per source folder: every .cpp directly in the folder is compiled into it.
# CONFIGURE_DEPENDS re-globs at build time, so a new file needs no CMake edit.
function(quillora_library name dir)
    cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
        target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
        quillora_use_precompiled_headers(src ${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    endif()
endfunction()

# Whether linking `items` brings Qt's compile flags (its headers, defines and -fPIC) into a target: some item, or an
# item's public link, is a Qt target.
function(quillora_links_qt out)
    set(queue ${ARGN})
    set(seen "")
    set(result FALSE)
    while(queue)
        list(POP_FRONT queue item)
        if(item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        if(item MATCHES "^Qt6::")
            set(result TRUE)
            break()
        endif()
        if(TARGET ${item})
            get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
            foreach(link IN LISTS links)
                # Link-only items bring no compile flags.
                if(link AND NOT link MATCHES "^\\$<")
                    list(APPEND queue "${link}")
                endif()
            endforeach()
        endif()
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Sources share one precompiled header per family (the program's libraries, the test programs) and kind of compile
# flags: the plain one, and one with Qt Widgets for the targets built against Qt, whose flags differ. Parsing these
# headers took most of each file's compile time. Every target of a family is compiled with -pthread, so one header
# serves those whose libraries ask for it and those whose libraries do not.
function(quillora_precompiled_headers family)
    cmake_parse_arguments(ARG "" "" "HEADERS;QT_HEADERS;LIBS" ${ARGN})
    foreach(kind plain qt)
        set(anchor quillora_${family}_pch_${kind})
        add_library(${anchor} OBJECT "${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp")
        target_link_libraries(${anchor} PRIVATE nlohmann_json::nlohmann_json ${ARG_LIBS})
        target_compile_options(${anchor} PRIVATE -pthread)
        if(kind STREQUAL "qt")
            target_link_libraries(${anchor} PRIVATE Qt6::Widgets)
            target_precompile_headers(${anchor} PRIVATE ${ARG_HEADERS} ${ARG_QT_HEADERS})
        else()
            target_precompile_headers(${anchor} PRIVATE ${ARG_HEADERS})
        endif()
    endforeach()
endfunction()

# Gives target `name` its family's precompiled header for the flags its links bring. Decided once the folder's
# targets and links are all defined: a library may link one defined further down.
function(quillora_use_precompiled_headers family name)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quillora_apply_precompiled_headers ${family} ${name})")
endfunction()

function(quillora_apply_precompiled_headers family name)
    get_target_property(links ${name} LINK_LIBRARIES)
    if(NOT links)
        set(links "")
    endif()
    quillora_links_qt(uses_qt ${links})
    target_compile_options(${name} PRIVATE -pthread)
    if(uses_qt)
        target_precompile_headers(${name} REUSE_FROM quillora_${family}_pch_qt)
    else()
        target_precompile_headers(${name} REUSE_FROM quillora_${family}_pch_plain)
    endif()
endfunction()

# Compiles a test program's sources in batches (see QUILLORA_UNITY_TESTS) at the test code's optimisation. A batch
# is one translation unit, so two files of a program that define the same name in their anonymous namespaces fail to
# compile together, loudly; such a file is set apart with the SKIP_UNITY_BUILD_INCLUSION source property in
# tests/CMakeLists.txt.
function(quillora_test_code name)
    if(QUILLORA_UNITY_TESTS)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLORA_UNITY_BATCH_SIZE})
        # Types with internal linkage in a file the batch includes are no fault of that file.
        target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    # The program's own code keeps the build type's optimisation; the tests' code (gtest and gmock expansions,
    # fixtures, fake peers) needs none of -O2's work, and -Og compiles it about a third faster.
    if(QUILLORA_TEST_CODE_OPTIMIZATION)
        target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${QUILLORA_TEST_CODE_OPTIMIZATION}>)
    endif()
endfunction()

# One GoogleTest executable per test folder, labelled with the folder so `ctest -L config` runs it alone.
function(quillora_test name dir)
    cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
    if(NOT sources)
        return()
    endif()
    if(NOT ARG_LABEL)
        set(ARG_LABEL ${dir})
    endif()
    add_executable(${name} ${sources})
    quillora_test_code(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    quillora_use_precompiled_headers(test ${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC;LANG=C.UTF-8")
endfunction()
