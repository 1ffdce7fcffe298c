# Writes a C++ source defining a byte array from a file.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR bytes "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n\n"
  "extern const uint8_t ${SYMBOL}[];\nextern const size_t ${SYMBOL}Bytes;\n"
  "alignas(32) const uint8_t ${SYMBOL}[] = {\n  ${body}\n};\n"
  "const size_t ${SYMBOL}Bytes = ${bytes};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
