# Turns the 256-byte table file IN into a C++ initializer list in OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
if(NOT n EQUAL 512)
  message(FATAL_ERROR "${IN}: the scramble table must be exactly 256 bytes")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "${body}\n")
