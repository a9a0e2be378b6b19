# The pages: a Next.js static export in ui/out, compressed into a table compiled into the executable.

set(VELMOR_PAGES_GEN "${CMAKE_BINARY_DIR}/generated/pages")
set(VELMOR_UI_OUT "${CMAKE_SOURCE_DIR}/ui/out")

file(GLOB_RECURSE VELMOR_UI_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/ui/app/*" "${CMAKE_SOURCE_DIR}/ui/lib/*" "${CMAKE_SOURCE_DIR}/ui/components/*"
     "${CMAKE_SOURCE_DIR}/ui/public/*")
list(FILTER VELMOR_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND VELMOR_UI_SOURCES
     "${CMAKE_SOURCE_DIR}/ui/package-lock.json" "${CMAKE_SOURCE_DIR}/ui/next.config.mjs"
     "${CMAKE_SOURCE_DIR}/ui/tailwind.config.ts" "${CMAKE_SOURCE_DIR}/ui/tsconfig.json")

if(VELMOR_BUILD_PAGES)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  add_custom_command(
    OUTPUT "${VELMOR_PAGES_GEN}/ui.stamp"
    COMMAND ${CMAKE_COMMAND} -E env
            NEXT_TELEMETRY_DISABLED=1
            "NEXT_PUBLIC_BACKEND_URL=${VELMOR_BACKEND_URL}"
            "NEXT_PUBLIC_BACKEND_ANON_KEY=${VELMOR_BACKEND_ANON_KEY}"
            "NEXT_PUBLIC_SITE_ORIGIN=${VELMOR_SITE_ORIGIN}"
            "NEXT_PUBLIC_PASSKEY_RP_ID=${VELMOR_PASSKEY_RP_ID}"
            "NEXT_PUBLIC_SUPPORT_EMAIL=${VELMOR_SUPPORT_EMAIL}"
            ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMOR_PAGES_GEN}"
    COMMAND ${CMAKE_COMMAND} -E touch "${VELMOR_PAGES_GEN}/ui.stamp"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/ui"
    DEPENDS ${VELMOR_UI_SOURCES}
    COMMENT "Building the pages (static export)"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT "${VELMOR_PAGES_GEN}/ui.stamp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMOR_PAGES_GEN}"
    COMMAND ${CMAKE_COMMAND} -E touch "${VELMOR_PAGES_GEN}/ui.stamp"
    COMMENT "Using the pages already exported in ui/out")
endif()

# Another build of the same tree that has already compressed the pages (its generated/pages
# folder): the sanitizer builds take its table instead of building the compressor with their
# sanitizers and compressing everything again.
set(VELMOR_PAGES_FROM "" CACHE PATH "generated/pages of a build whose compressed pages are reused")
if(VELMOR_PAGES_FROM)
  if(NOT EXISTS "${VELMOR_PAGES_FROM}/pages_index.cpp" OR NOT EXISTS "${VELMOR_PAGES_FROM}/pages_blob.S")
    message(FATAL_ERROR "VELMOR_PAGES_FROM: no compressed pages in ${VELMOR_PAGES_FROM}")
  endif()
  set(VELMOR_PAGES_GEN "${VELMOR_PAGES_FROM}")
else()
  add_custom_command(
    OUTPUT "${VELMOR_PAGES_GEN}/pages_index.cpp" "${VELMOR_PAGES_GEN}/pages_blob.S" "${VELMOR_PAGES_GEN}/pages_blob.bin"
    COMMAND velmor_assetgen "${VELMOR_UI_OUT}" "${VELMOR_PAGES_GEN}"
    DEPENDS velmor_assetgen "${VELMOR_PAGES_GEN}/ui.stamp"
    COMMENT "Compressing the pages into the executable"
    VERBATIM)
endif()

enable_language(ASM)
set_source_files_properties("${VELMOR_PAGES_GEN}/pages_blob.S" PROPERTIES
                            OBJECT_DEPENDS "${VELMOR_PAGES_GEN}/pages_blob.bin")
add_library(velmor_pages STATIC "${VELMOR_PAGES_GEN}/pages_index.cpp" "${VELMOR_PAGES_GEN}/pages_blob.S")
target_link_libraries(velmor_pages PUBLIC velmor_shell_base)
