#pragma once
// What the knowledge base tells the rest of the program without being asked:
// its index changed. The program turns this into a page event.
#include <cstdint>

namespace novra::knowledge {

class KnowledgeEvents {
 public:
  virtual ~KnowledgeEvents() = default;
  // The knowledge index changed; `revision` increases with each call.
  virtual void store_changed(std::uint64_t revision) = 0;
};

}  // namespace novra::knowledge
