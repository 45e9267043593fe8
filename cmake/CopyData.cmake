# Copies the data folder into the program folder; a fresh checkout may not have every subfolder yet.
if(EXISTS "${SRC}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
