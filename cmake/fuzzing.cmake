# Whether this compiler builds libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang with its fuzzer runtime). Sets QD_FUZZ_FLAGS to the compile options the fuzzed code needs,
# or leaves QD_FUZZING_SUPPORTED false. GCC builds have no libFuzzer: there the targets are skipped.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(QD_FUZZING_SUPPORTED FALSE)
set(QD_FUZZ_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_qd_fuzz_probe [=[
#include <cstddef>
#include <cstdint>
#include <expected>
std::expected<int, int> half(int n) { if (n % 2) return std::unexpected(n); return n / 2; }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return size > 0 && half(data[0]).has_value() ? 0 : 0;
}
]=])
  set(_qd_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer -fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
  check_cxx_source_compiles("${_qd_fuzz_probe}" QD_HAVE_LIBFUZZER)
  if(NOT QD_HAVE_LIBFUZZER)
    # Older clang has what std::expected needs from the language but does not announce it, and
    # libstdc++ then hides the header's contents.
    set(CMAKE_REQUIRED_DEFINITIONS -D__cpp_concepts=202002L -Wno-macro-redefined)
    check_cxx_source_compiles("${_qd_fuzz_probe}" QD_HAVE_LIBFUZZER_WITH_CONCEPTS)
  endif()
  cmake_pop_check_state()
  if(QD_HAVE_LIBFUZZER)
    set(QD_FUZZING_SUPPORTED TRUE)
    set(QD_FUZZ_FLAGS ${_qd_sanitizers})
  elseif(QD_HAVE_LIBFUZZER_WITH_CONCEPTS)
    set(QD_FUZZING_SUPPORTED TRUE)
    set(QD_FUZZ_FLAGS ${_qd_sanitizers} -D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
endif()
