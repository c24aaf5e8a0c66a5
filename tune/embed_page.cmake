# cmake -DIN=page.html -DOUT=tune_page.cpp -P embed_page.cmake
# Writes the file as a C++ raw string literal. The delimiter must not occur
# in the page; a page that holds it stops the build.
file(READ ${IN} page)
set(delimiter "bdtunepage")
string(FIND "${page}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter ${delimiter}")
endif()
file(WRITE ${OUT}.tmp
  "// Made from page.html by embed_page.cmake; do not edit.\n"
  "namespace bd::tune {\n"
  "extern const char kTunePage[];\n"
  "const char kTunePage[] = R\"${delimiter}(${page})${delimiter}\";\n"
  "}  // namespace bd::tune\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
