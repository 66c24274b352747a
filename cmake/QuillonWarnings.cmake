# Warnings: -Wall -Wextra everywhere; with QUILLON_WERROR (the test build) a
# warning fails the build.
add_compile_options(-Wall -Wextra)
if(QUILLON_WERROR)
  add_compile_options(-Werror)
endif()

# GCC 12 warns about code of its own standard library when it inlines it deep
# into ours at -O3; the accesses it reports cannot happen (the sizes and
# offsets it names are impossible). Only optimized GCC 12 builds are affected,
# so only they lose these warnings, and only where they occur.
set(quillon_gcc12_optimized
  "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<NOT:$<CONFIG:Debug>>>")

# Building a std::string from pieces (operator+, append) inlines a memcpy that
# GCC 12 believes may overlap itself, in a dozen files and wherever strings
# are concatenated next; the warning says nothing about our code.
add_compile_options("$<${quillon_gcc12_optimized}:-Wno-restrict>")

# quillon_gcc12_false_positives(): call after the folders are added. Each entry
# is one file where GCC 12 misjudges an inlined std::string or std::vector
# operation; a folder not in this build is skipped.
function(quillon_gcc12_false_positives)
  # "folder" "file" "warning" triples.
  set(entries
    # comparing with a std::string just moved into a parameter: "may be used uninitialized"
    engine/dataset kelmar_table.cpp -Wno-maybe-uninitialized
    # ++bytes.back() on a copied vector, under a test that it is not empty: "region of size 0"
    tests/data data_file_test.cpp -Wno-stringop-overflow
    # std::vector::insert at the end of a vector of ten bytes: "offset 10 out of bounds [0, 10]",
    # and with that one off, "reading 1 or more bytes from a region of size 0"
    tests/expr evaluator_test.cpp -Wno-array-bounds
    tests/expr evaluator_test.cpp -Wno-stringop-overread
    # std::sort and std::unique over vectors of bytes: a memcmp bound "exceeds maximum object size"
    tests/index index_page_test.cpp -Wno-stringop-overread
  )
  set(folders "")
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subdirs})
    list(APPEND pending ${subdirs})
  endwhile()
  while(entries)
    list(POP_FRONT entries folder file option)
    if(${PROJECT_SOURCE_DIR}/${folder} IN_LIST folders)
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${folder}/${file} DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
        APPEND PROPERTY COMPILE_OPTIONS "$<${quillon_gcc12_optimized}:${option}>")
    endif()
  endwhile()
endfunction()
