#pragma once
// The knowledge base of the running program, for the command files.
#include "novra-knowledge/knowledge_base.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::knowledge {

using KnowledgeBase = ::novra::knowledge::KnowledgeBase;

inline KnowledgeBase& knowledge_base_of(const AppHandle& app) { return started_engine<KnowledgeBase>(app); }

}  // namespace novra::app::knowledge
