# Compiler flags shared by the engine, the game and the tests.

# Sources are UTF-8; the engine's texts are Shift-JIS (code page 932) at run time.
set(VORNEL_CHARSET_FLAGS -finput-charset=UTF-8 -fexec-charset=CP932)

# The shipping 32-bit build uses SSE2 arithmetic so that its floating-point
# results match the x86_64 build that the tests run. (Decided by pointer
# size: on Windows itself CMAKE_SYSTEM_PROCESSOR names the host.)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VORNEL_ARCH_FLAGS -msse2 -mfpmath=sse)
else()
  set(VORNEL_ARCH_FLAGS "")
endif()
# Fused multiply-adds round once where the source rounds twice: a later
# -march would change results between the two builds.
set(VORNEL_FLOAT_FLAGS -ffp-contract=off)

function(vornel_apply_flags target)
  target_compile_options(${target} PRIVATE
    ${VORNEL_CHARSET_FLAGS} ${VORNEL_ARCH_FLAGS} ${VORNEL_FLOAT_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>)
  target_compile_definitions(${target} PRIVATE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
endfunction()

# The Windows system libraries the engine calls. dinput8 gives only the
# standard device data formats (DirectInput itself is made through COM).
function(vornel_link_platform target)
  target_link_libraries(${target} PUBLIC
    gdi32 user32 kernel32 winmm imm32 ole32 oleaut32 uuid comctl32
    shell32 advapi32 ws2_32 msacm32 strmiids dxguid dinput8)
endfunction()

# Executables need only Windows system DLLs: the compiler's runtimes go in statically.
function(vornel_static_runtime target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# Every engine source includes the Windows headers, and the test sources
# GoogleTest too; parsing them is most of each compile (windows.h alone
# brings in every x86 intrinsic header), so they go in one precompiled
# header per library. Programs built on a library reuse its header.
set(VORNEL_PCH_HEADERS
  <windows.h> <mmsystem.h> <d3d9.h>
  <stdint.h> <stdio.h> <stdlib.h> <string.h> <math.h>
  <algorithm> <functional> <memory> <string> <vector>)

function(vornel_precompile target)
  set(items "")
  foreach(header IN LISTS VORNEL_PCH_HEADERS ARGN)
    list(APPEND items "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${items})
endfunction()

function(vornel_precompile_reuse target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
endfunction()
