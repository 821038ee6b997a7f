# Writes the feature definitions as C++ raw string literals, one initializer per file:
# cmake -DOUTPUT=<file.inc> -DFILES=<file|file...> -P embed_features.cmake
string(REPLACE "|" ";" files "${FILES}")
set(text "")
foreach(file IN LISTS files)
  file(READ ${file} content)
  if(content MATCHES "\\)kvlfdl\"")
    message(FATAL_ERROR "${file} holds the literal's delimiter")
  endif()
  string(APPEND text "R\"kvlfdl(${content})kvlfdl\",\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
