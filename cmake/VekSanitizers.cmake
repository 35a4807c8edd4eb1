# The instrumented builds, one choice per build directory:
#   VEK_SANITIZER=address  AddressSanitizer with UndefinedBehaviorSanitizer
#   VEK_SANITIZER=thread   ThreadSanitizer
#   VEK_FUZZ=ON            the libFuzzer targets of fuzz/ (clang): the whole
#                          build with coverage for the fuzzer and the address
#                          choice
# The former switches VEK_SANITIZE=ON (address) and VEK_TSAN=ON (thread) are
# still understood.  Choices whose runtimes exclude each other are refused
# here, before anything is compiled.  VEK_SANITIZED tells the folders
# whether a sanitizer runtime is in use.
set(VEK_SANITIZER "" CACHE STRING
  "Sanitizers to build with: address (AddressSanitizer and UndefinedBehaviorSanitizer), thread (ThreadSanitizer), or empty for none")
set_property(CACHE VEK_SANITIZER PROPERTY STRINGS "" address thread)
option(VEK_SANITIZE "Former name of VEK_SANITIZER=address" OFF)
option(VEK_TSAN "Former name of VEK_SANITIZER=thread" OFF)
option(VEK_FUZZ "Build the libFuzzer targets (clang), with AddressSanitizer and UBSan" OFF)

if(NOT VEK_SANITIZER MATCHES "^(|address|thread)$")
  message(FATAL_ERROR "VEK_SANITIZER is \"${VEK_SANITIZER}\": give address, thread or nothing")
endif()

# Every way each runtime was asked for, to name them when they clash.
set(_vek_address_by)
set(_vek_thread_by)
if(VEK_SANITIZER STREQUAL "address")
  list(APPEND _vek_address_by "VEK_SANITIZER=address")
elseif(VEK_SANITIZER STREQUAL "thread")
  list(APPEND _vek_thread_by "VEK_SANITIZER=thread")
endif()
if(VEK_SANITIZE)
  list(APPEND _vek_address_by "VEK_SANITIZE=ON")
endif()
if(VEK_FUZZ)
  list(APPEND _vek_address_by "VEK_FUZZ=ON")
endif()
if(VEK_TSAN)
  list(APPEND _vek_thread_by "VEK_TSAN=ON")
endif()
if(_vek_address_by AND _vek_thread_by)
  string(REPLACE ";" ", " _vek_address_by "${_vek_address_by}")
  string(REPLACE ";" ", " _vek_thread_by "${_vek_thread_by}")
  message(FATAL_ERROR
    "AddressSanitizer (${_vek_address_by}) and ThreadSanitizer (${_vek_thread_by}) "
    "cannot be combined in one build: their runtimes exclude each other.  "
    "Configure a separate build directory for each.")
endif()

if(VEK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEK_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # The fuzz build links the libraries statically into the fuzz targets;
  # the tests and benchmarks need the shared ones.
  if(VEK_BUILD_TESTS OR VEK_BUILD_BENCH)
    message(FATAL_ERROR "VEK_FUZZ builds the fuzz targets alone: configure it "
                        "with -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -g)
endif()
if(_vek_address_by OR _vek_thread_by)
  set(VEK_SANITIZED ON)
else()
  set(VEK_SANITIZED OFF)
endif()
if(_vek_address_by)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(_vek_thread_by)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
