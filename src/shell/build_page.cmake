# Builds the page with Vite into OUT_DIR from a copy of its sources in WORK_DIR, so that nothing
# the build makes (its pictures and fonts, its npm packages) lands in the source tree. The copy
# uses the source's npm packages where scripts/setup installed them, or installs its own.
# Run with: cmake -DPAGE_DIR=<page folder> -DWORK_DIR=<folder for the copy> -DOUT_DIR=<output
# folder> -DSTAMP=<file> -P build_page.cmake
find_program(NPM npm REQUIRED)
set(PAGE_SOURCES index.html package.json package-lock.json vite.config.js src lang art scripts)
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(entry IN LISTS PAGE_SOURCES)
  # Afresh each time: a file removed from the sources must not stay in the copy.
  file(REMOVE_RECURSE "${WORK_DIR}/${entry}")
  if(EXISTS "${PAGE_DIR}/${entry}")
    file(COPY "${PAGE_DIR}/${entry}" DESTINATION "${WORK_DIR}")
  endif()
endforeach()

set(MODULES "${WORK_DIR}/node_modules")
if(IS_SYMLINK "${MODULES}" AND NOT EXISTS "${MODULES}")
  file(REMOVE "${MODULES}")  # the source's packages went away
endif()
if(NOT EXISTS "${MODULES}")
  if(EXISTS "${PAGE_DIR}/node_modules")
    file(CREATE_LINK "${PAGE_DIR}/node_modules" "${MODULES}" SYMBOLIC)
  else()
    message(STATUS "page: npm ci")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${WORK_DIR}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WORK_DIR}")
    endif()
  endif()
endif()

execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build failed in ${WORK_DIR}")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the page build produced no index.html in ${OUT_DIR}")
endif()
file(TOUCH "${STAMP}")
