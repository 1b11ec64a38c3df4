#pragma once
// What the Substance commands keep while the program runs, reached through
// the managed state: the description cache, the registry of running cooks
// and the cache entries those cooks use. Nothing of it is saved.
#include "novra-substance/cook_registry.hpp"
#include "novra-substance/describe_cache.hpp"
#include "novra-substance/entries_in_use.hpp"

namespace novra::substance {

struct SubstanceState {
  SbsDescribeCache descriptions;
  SbsCookRegistry cooks;
  SbsEntriesInUse entries;
};

}  // namespace novra::substance
