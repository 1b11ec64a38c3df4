#pragma once
// Adding and removing the folders the knowledge base watches.
#include <expected>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-core/knowledge_records.hpp"

namespace novra::knowledge {

class KnowledgeBase;

// A folder of that path text is stored once: adding it again gives the stored
// one. Watches the folder, announces, then reconciles it on the calling
// thread.
[[nodiscard]] std::expected<core::WatchedFolder, core::ApiError> knowledge_add_folder(KnowledgeBase& kb,
                                                                                    const std::string& path);

// Removes the folder and its documents and stops watching it; announces even
// when nothing matched.
[[nodiscard]] std::expected<void, core::ApiError> knowledge_remove_folder(KnowledgeBase& kb, const std::string& id);

}  // namespace novra::knowledge
