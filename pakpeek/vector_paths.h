// Whether pakpeek builds its vector walks (byte mode's escaping and the
// message text scan) beside the portable ones.
//
// They need x86 and the GCC/clang target attributes. Building with
// PAK_VECTOR=0 (the CMake option PAK_VECTOR=OFF) leaves only the portable
// walks, so that they are built and tested on x86 as well.
#pragma once

#if !defined(PAK_VECTOR)
#define PAK_VECTOR 1
#endif

#if PAK_VECTOR && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PAK_VECTOR_X86 1
#else
#define PAK_VECTOR_X86 0
#endif
