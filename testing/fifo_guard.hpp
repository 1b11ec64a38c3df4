#pragma once
// A FIFO for tests of readers that must never wait for its writer. A reader
// that does wait is let go once a generous bound has passed, by opening the
// FIFO for writing, so that such a test fails instead of hanging.
#include <filesystem>
#include <functional>

namespace novra::testing {

// Makes a FIFO at `path`.
void make_fifo(const std::filesystem::path& path);

// Runs `reader` and answers whether it returned on its own, before the
// bound passed and a writer had to be opened.
[[nodiscard]] bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& reader);

}  // namespace novra::testing
