# Writes the Python package's paths.json: cmake -DLIBRARY=<default pump library> -DOUTPUT=<file> -P ...
string(REPLACE "\\" "\\\\" library "${LIBRARY}")
string(REPLACE "\"" "\\\"" library "${library}")
file(WRITE ${OUTPUT} "{\"library\": \"${library}\"}\n")
