// The build-time element type TYPE of one program build, chosen by the
// SEQBENCH_TYPE_<NAME> definition that seqbench_program() sets.
#ifndef SEQBENCH_COMMON_ELEMENT_TYPE_HPP
#define SEQBENCH_COMMON_ELEMENT_TYPE_HPP

#if defined(SEQBENCH_TYPE_INT)
typedef int TYPE;
#elif defined(SEQBENCH_TYPE_DOUBLE)
typedef double TYPE;
#elif defined(SEQBENCH_TYPE_STRING)
#include <string>
typedef std::string TYPE;
#elif defined(SEQBENCH_TYPE_SMPCLASS)
#include "common/smp_class.hpp"
typedef SmpClass TYPE;
#else
#error "define one of SEQBENCH_TYPE_INT, _DOUBLE, _STRING, _SMPCLASS"
#endif

#endif  // SEQBENCH_COMMON_ELEMENT_TYPE_HPP
