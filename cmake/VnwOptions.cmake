# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(VNW_WERROR)
  add_compile_options(-Werror)
endif()

if(VNW_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VNW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VNW_SANITIZE)
  message(FATAL_ERROR "VNW_SANITIZE must be empty, 'address' or 'thread'")
endif()

find_package(Threads REQUIRED)

if(VNW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VNW_FUZZ needs clang")
  endif()
  # Coverage for libFuzzer in every library; the fuzz targets add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
