# Builds the page with Vite into OUT_DIR, installing its npm packages first when they are missing.
# Run with: cmake -DPAGE_DIR=<page folder> -DOUT_DIR=<output folder> -DSTAMP=<file> -P build_page.cmake
find_program(NPM npm REQUIRED)
if(NOT EXISTS "${PAGE_DIR}/node_modules")
  message(STATUS "page: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PAGE_DIR}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGE_DIR}")
  endif()
endif()
# Each build folder gets its own output, so builds in different folders never write into each
# other's page.
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build failed in ${PAGE_DIR}")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the page build produced no index.html in ${OUT_DIR}")
endif()
file(TOUCH "${STAMP}")
