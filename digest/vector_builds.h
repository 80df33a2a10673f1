// The instruction sets of the vector tier's two builds (sha1_vector_x86.cpp,
// sha256_vector_x86.cpp), marked function by function. Only functions marked with these may
// use SSE and BMI2: cpu_features.cpp calls the exported block functions only on a CPU that
// has them, and everything else in those files stays plain code for the target.
#pragma once

// The aligned-stack body of the plain build (aligned_stack.h).
#define BUILT_FOR_SSSE3 __attribute__((target("ssse3")))
// The body of the BMI2 build.
#define BUILT_FOR_SSSE3_BMI2 __attribute__((target("ssse3,bmi2")))
// The rounds and their helpers: inlined into the body of each build, and so compiled for
// that build's instruction sets.
#define VECTOR_INLINE static inline __attribute__((always_inline)) BUILT_FOR_SSSE3

// The two builds, for rounds written differently in each: the plain build has no rotation
// that writes another register than its source (rorx), so its rounds rotate in place.
enum class VectorBuild { Plain, Bmi2 };
