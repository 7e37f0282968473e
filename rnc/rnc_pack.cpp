// RNC ProPack packers (placeholder until written): see rnc.h.
#include "rnc.h"

std::vector<unsigned char> rnc_pack(const unsigned char *, std::size_t, int) { return {}; }
