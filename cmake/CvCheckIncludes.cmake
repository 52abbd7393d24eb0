# cmake -DFILES=a|b -DSTAMP=file -P CvCheckIncludes.cmake
# Fails when one of FILES includes a system header that is not one of the
# C++ standard library's: the driver code makes no system calls.
cmake_policy(SET CMP0057 NEW)
set(allowed
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono
    cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
    csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    deque exception execution expected filesystem format forward_list fstream functional future
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
    memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
    stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version)
string(REPLACE "|" ";" FILES "${FILES}")
set(bad)
foreach(f ${FILES})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(l ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${l}")
        if(NOT header IN_LIST allowed)
            list(APPEND bad "${f}: <${header}>")
        endif()
    endforeach()
endforeach()
if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "system headers in the driver code:\n  ${text}")
endif()
file(TOUCH ${STAMP})
