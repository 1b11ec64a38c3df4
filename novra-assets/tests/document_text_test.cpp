/*
 * Checks text extraction from documents on real files in a scratch folder: PDF pages come out in
 * order, text files come back byte for byte, and unusable paths give a fixed error code and
 * message. The files are made by each test itself, so the tests share no content.
 */
#include "novra-assets/document_text.hpp"

#include <gtest/gtest.h>

#include "testing/fifo_guard.hpp"
#include "testing/file_bytes.hpp"
#include "testing/pdf_pages.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {

using testing::write_pdf;

struct DocumentText : ::testing::Test {
  novra::testing::ScratchDir dir;
};

// The upper-case extension must still select the PDF reader.
TEST_F(DocumentText, PdfInAnyCase) {
  write_pdf(dir / "policy.PDF", {"Holiday policy", "Second page"});
  auto text = extract_document_text(dir / "policy.PDF");
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_NE(text->find("Holiday policy"), std::string::npos) << *text;
  EXPECT_NE(text->find("Second page"), std::string::npos) << *text;
  EXPECT_LT(text->find("Holiday"), text->find("Second")) << "pages in order";
}

TEST_F(DocumentText, TextFilesAreAnsweredUnchanged) {
  // Holds what a tidying reader would alter: a CRLF, leading spaces, a two-byte UTF-8 character
  // and a blank last line.
  const std::string content = "# Title\r\n  indented \xc3\xa9\n\n";
  for (const char* name : {"a.md", "b.MarkDown", "c.TXT", "d.markdown"}) {
    novra::testing::write_file(dir / name, content);
    auto text = extract_document_text(dir / name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_EQ(*text, content) << name;
  }
  // An empty file is a success with empty text, not an error.
  novra::testing::write_file(dir / "empty.txt", "");
  EXPECT_EQ(extract_document_text(dir / "empty.txt").value(), "");
}

TEST_F(DocumentText, Failures) {
  // The bytes ff and fe can never occur in UTF-8, so the valid start of the file must not be
  // returned alone.
  novra::testing::write_file(dir / "bad.txt", "ok \xff\xfe");
  novra::testing::write_file(dir / "damaged.pdf", "%PDF-1.4\nthis is not a PDF body");
  // A folder with an accepted extension gets past the name and has to fail on reading.
  std::filesystem::create_directory(dir / "folder.md");
  // These files exist, so their refusal can only come from the name: an unlisted extension, none
  // at all, a leading dot that starts no extension, and an empty extension.
  for (const char* name : {"notes.text", "README", ".md", "file."}) novra::testing::write_file(dir / name, "x");
  // For ordinary cases the message need only begin with this text, since PDF failures add details
  // after the prefix; the FIFO cases compare it whole.
  struct Case {
    std::filesystem::path path;
    core::ApiErrorCode code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {dir / "notes.text", core::ApiErrorCode::invalidArgument, "unsupported file type (expected pdf, txt, or md)"},
      {dir / "README", core::ApiErrorCode::invalidArgument, "unsupported file type (expected pdf, txt, or md)"},
      {dir / ".md", core::ApiErrorCode::invalidArgument, "unsupported file type (expected pdf, txt, or md)"},
      {dir / "file.", core::ApiErrorCode::invalidArgument, "unsupported file type (expected pdf, txt, or md)"},
      {dir / "bad.txt", core::ApiErrorCode::io, "stream did not contain valid UTF-8"},
      {dir / "folder.md", core::ApiErrorCode::io, "Is a directory"},
      {dir / "missing.md", core::ApiErrorCode::io, "No such file or directory"},
      {dir / "missing.pdf", core::ApiErrorCode::io, "PDF extraction failed: "},
      {dir / "damaged.pdf", core::ApiErrorCode::io, "PDF extraction failed: "},
  };
  // FIFOs named like documents are refused without waiting for a writer.
  for (const char* name : {"pipe.md", "pipe.pdf"}) novra::testing::make_fifo(dir / name);
  const std::vector<Case> fifos = {
      {dir / "pipe.md", core::ApiErrorCode::io, "not a regular file"},
      {dir / "pipe.pdf", core::ApiErrorCode::io, "PDF extraction failed: not a regular file"},
  };
  for (const Case& c : fifos) {
    // Starts out holding an empty string, a success, so the check below also fails if the call
    // never stored its result.
    std::expected<std::string, core::ApiError> r;
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain call could
    // hang the test run.
    EXPECT_TRUE(novra::testing::returns_without_a_writer(c.path, [&] { r = extract_document_text(c.path); })) << c.path;
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.message_start) << c.path;
  }
  for (const Case& c : cases) {
    auto r = extract_document_text(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.path << ": " << r.error().message;
    // None of these errors may say whether a retry would help: the field must be unset, not merely
    // false.
    EXPECT_FALSE(r.error().retryable.has_value()) << c.path;
  }
}

}  // namespace
}  // namespace novra::assets
