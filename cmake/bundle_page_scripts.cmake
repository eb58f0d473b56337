# The page as the window serves it: index.html loads its own scripts one by
# one from js/ (one concept per file, and so the headless page tests run it);
# the window gets them joined, in the same order, into js/page.js, with
# index.html loading that one file instead. Each request to the app's scheme
# is answered on the GUI thread, which is busy while the window starts, so one
# request instead of fourteen brings the page's load forward. Nothing else
# changes: the scripts are classic scripts sharing one global scope either way.
#
# The product's version is written once, in the project's CMakeLists.txt;
# index.html names it @PRODUCT_VERSION@, filled in here.
#
#   cmake -DUI_ROOT=<ui folder> -DOUTPUT_DIR=<folder> -DPRODUCT_VERSION=<x.y.z>
#         -P bundle_page_scripts.cmake
#
# writes OUTPUT_DIR/index.html and OUTPUT_DIR/js/page.js. The script tags must
# follow each other with nothing but white space between them, so that running
# them as one changes no order against the rest of the page.
# The project's policies: without them a script reads @NAME@ as a variable.
cmake_minimum_required(VERSION 3.25)

foreach(variable UI_ROOT OUTPUT_DIR PRODUCT_VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "bundle_page_scripts: ${variable} is not set")
  endif()
endforeach()

set(bundle_path "js/page.js")
file(READ "${UI_ROOT}/index.html" html)
string(FIND "${html}" "@PRODUCT_VERSION@" version_at)
if(version_at EQUAL -1)
  message(FATAL_ERROR "bundle_page_scripts: index.html does not name @PRODUCT_VERSION@")
endif()
string(REPLACE "@PRODUCT_VERSION@" "${PRODUCT_VERSION}" html "${html}")
set(tag_pattern "<script src=\"(js/[^\"]+)\"></script>")
string(REGEX MATCH "(${tag_pattern}[ \t\r\n]*)+" block "${html}")
string(REGEX MATCHALL "${tag_pattern}" tags "${html}")
string(REGEX MATCHALL "${tag_pattern}" tags_in_block "${block}")
list(LENGTH tags tag_count)
list(LENGTH tags_in_block block_count)
if(tag_count EQUAL 0 OR NOT tag_count EQUAL block_count)
  message(FATAL_ERROR "bundle_page_scripts: index.html must load its js/ scripts in one run of tags")
endif()

set(bundle "")
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "${tag_pattern}" "\\1" script "${tag}")
  if(script STREQUAL bundle_path)
    message(FATAL_ERROR "bundle_page_scripts: index.html already loads ${bundle_path}")
  endif()
  file(READ "${UI_ROOT}/${script}" source)
  string(APPEND bundle "// ${script}\n${source}\n")
endforeach()

string(REPLACE "${block}" "<script src=\"${bundle_path}\"></script>\n" html "${html}")
file(WRITE "${OUTPUT_DIR}/index.html" "${html}")
file(WRITE "${OUTPUT_DIR}/${bundle_path}" "${bundle}")
