# Makes the headers of folder TO those of folder FROM: new and changed ones are copied, the
# others keep their time (so nothing recompiles for an unchanged header), and a header that
# FROM no longer has is removed.
#   cmake -DFROM=<folder> -DTO=<folder> -P sync_folder.cmake
# Run with -P, outside the project: the policies (IN_LIST, COPY_FILE) are set here.
cmake_minimum_required(VERSION 3.25)

file(GLOB wanted RELATIVE "${FROM}" "${FROM}/*.h")
file(GLOB present RELATIVE "${TO}" "${TO}/com_vesk_*.h")
foreach(name IN LISTS present)
  if(NOT name IN_LIST wanted)
    file(REMOVE "${TO}/${name}")
  endif()
endforeach()
foreach(name IN LISTS wanted)
  file(COPY_FILE "${FROM}/${name}" "${TO}/${name}" ONLY_IF_DIFFERENT)
endforeach()
