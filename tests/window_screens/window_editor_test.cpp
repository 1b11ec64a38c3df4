// The rich text editor in the real WebKitGTK window under Xvfb: the kit's
// RichEditor (as a chip gets it) opens a document holding every block type,
// with a picture made by ImageMagick and a clip and a sound made by ffmpeg at
// test time, served from a second custom scheme. The test reads back the
// block types drawn, the widths the editor asked the display addresses for,
// and the formatting toolbar's order over a selection, and keeps a picture of
// each under the build folder. One shell per process: this test has a
// program of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/find_program.hpp"
#include "platform/private_files.hpp"
#include "platform/run_process.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/missing_requirement.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// Prefix of the addresses that serve_folder answers for. The media blocks in kDocument spell the
// same prefix out by hand, so the two must change together.
constexpr const char* kFilesUrl = "novra-plugin://localhost/files/";

// Runs one program and returns true only when it started and succeeded. On failure `why` gets the
// reason, for the caller's ASSERT_TRUE to print; on success `why` keeps its old value. argv[0] is
// the program and names it in the message, so argv must not be empty.
bool make(const std::vector<std::string>& argv, std::string& why) {
  platform::ProcessSpec child;
  child.argv = argv;
  // Bounds a converter that hangs, so that the test fails with a reason instead of waiting on it.
  child.timeout = std::chrono::minutes(1);
  const auto ran = platform::run_process(child);
  // Two kinds of failure: with no result there is only an error to read, while a program that ran
  // and failed explains itself on stderr. `ran` may be dereferenced only in the second case.
  if (!ran) why = ran.error().text();
  else if (!ran->succeeded()) why = argv[0] + ": " + ran->stderr_bytes;
  return ran && ran->succeeded();
}

// Every block type of the editor's schema, in one document.
constexpr const char* kDocument = R"JS([
  { type: 'heading', props: { level: 1 }, content: 'Shot 0420 — lighting notes' },
  { type: 'paragraph', content: [{ type: 'text', text: 'The key light moves ', styles: {} }, { type: 'text', text: 'left', styles: { bold: true } },
      { type: 'text', text: ' of the window; the fill is ', styles: {} }, { type: 'text', text: 'halved', styles: { italic: true, textColor: 'orange' } },
      { type: 'text', text: '. See ', styles: {} }, { type: 'link', href: 'https://example.invalid/shot-0420', content: 'the brief' }, { type: 'text', text: '.', styles: {} }] },
  { type: 'heading', props: { level: 2 }, content: 'Checklist' },
  { type: 'checkListItem', props: { checked: true }, content: 'Block the plate' },
  { type: 'checkListItem', content: 'Re-time the flicker' },
  { type: 'bulletListItem', content: 'Warm fill, 3200 K' },
  { type: 'numberedListItem', content: 'Render the beauty pass' },
  { type: 'numberedListItem', content: 'Send to comp' },
  { type: 'toggleListItem', content: 'Notes from dailies', children: [{ type: 'paragraph', content: 'Less haze in the back.' }] },
  { type: 'heading', props: { level: 3 }, content: 'References' },
  { type: 'quote', content: 'Light it like a memory, not a photograph.' },
  { type: 'codeBlock', props: { language: 'python' }, content: 'exposure = 2 ** stops  # half a stop down' },
  { type: 'divider' },
  { type: 'image', props: { url: 'novra-plugin://localhost/files/plate.png', caption: 'The plate', previewWidth: 320 } },
  { type: 'video', props: { url: 'novra-plugin://localhost/files/clip.webm', caption: 'Flicker test', previewWidth: 320 } },
  { type: 'audio', props: { url: 'novra-plugin://localhost/files/room.ogg', caption: 'Room tone' } },
  { type: 'file', props: { url: 'novra-plugin://localhost/files/brief.pdf', name: 'brief.pdf', caption: 'Brief' } },
  { type: 'table', content: { type: 'tableContent', rows: [{ cells: ['Pass', 'Samples'] }, { cells: ['Beauty', '512'] }, { cells: ['Shadow', '128'] }] } },
  { type: 'heading', props: { level: 4 }, content: 'Sign-off' },
  { type: 'paragraph', props: { textAlignment: 'center' }, content: 'Approved for lighting.' }
])JS";

std::string open_editor() {
  return window_steps::page_helpers(std::chrono::seconds(60)) + R"JS(
    await waitFor(() => window.NovraSDK);
    document.documentElement.setAttribute('data-theme', 'dark');
    const sdk = window.NovraSDK;
    const host = document.createElement('div');
    host.id = 'editor-test';
    host.style.cssText = 'position:fixed;inset:0;z-index:10000;overflow:auto;padding:16px 24px;background:var(--bg, #111315);';
    document.body.appendChild(host);
    window.__fileCalls = [];
    const resolveFileUrl = (url, how) => { window.__fileCalls.push({ url: url.slice(url.lastIndexOf('/') + 1), ...how }); return Promise.resolve(url); };
    window.__editorRoot = sdk.reactDomClient.createRoot(host);
    window.__editorRoot.render(sdk.react.createElement(sdk.ui.RichEditor, { initialContent: )JS" + kDocument + R"JS(, theme: 'dark', resolveFileUrl }));
    await waitFor(() => host.querySelector('.novra-rte [data-content-type="table"]'));
    await waitFor(() => host.querySelector('img.bn-visual-media'));
    await sleep(1500);
    return {
      types: [...new Set([...host.querySelectorAll('.novra-rte [data-content-type]')].map((e) => e.getAttribute('data-content-type')))].sort(),
      // A prop at its default value (a heading's level 1) is not written out.
      headings: [...host.querySelectorAll('.novra-rte [data-content-type="heading"]')].map((e) => e.getAttribute('data-level') ?? '1'),
      fileCalls: window.__fileCalls,
    };)JS";
}

// Selects a word of the second paragraph and reads the toolbar that shows.
constexpr const char* kSelect = R"JS(
  const host = document.getElementById('editor-test');
  const para = host.querySelectorAll('.novra-rte [data-content-type="paragraph"] .bn-inline-content')[0];
  host.querySelector('.ProseMirror').focus();
  const text = para.firstChild;
  const range = document.createRange();
  range.setStart(text, 4);
  range.setEnd(text, 13);
  const sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  document.dispatchEvent(new Event('selectionchange'));
  para.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  await waitFor(() => host.ownerDocument.querySelector('.novra-rte__toolbar'));
  await new Promise((r) => setTimeout(r, 600));
  const bar = host.ownerDocument.querySelector('.novra-rte__toolbar');
  return {
    items: [...bar.querySelectorAll('[data-test]')].map((e) => e.getAttribute('data-test')),
    triggers: [...bar.querySelectorAll('.novra-rte__trigger')].map((e) => e.textContent.replace('▾', '').trim()),
  };)JS";

// Gives the reason the test cannot run here, or nullopt when everything it needs is present. Xvfb
// is looked for at a fixed path, the two converters through find_program.
std::optional<std::string> missing_tools() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed";
  // Stops at the first tool not found, so with both absent the message names only convert.
  for (const char* tool : {"convert", "ffmpeg"})
    if (!platform::find_program(tool)) return std::string(tool) + " is not installed (it makes the document's files)";
  return std::nullopt;
}

TEST(WindowScreens, RichEditorShowsEveryBlockTypeInTheRealWindow) {
  // Has to come before the make calls: they dereference what find_program returns for convert and
  // ffmpeg, and this check is what ensures there is a value.
  NOVRA_REQUIRE_OR_SKIP(missing_tools());
  const auto data = platform::make_private_temp_dir("window-editor-").value();
  // The media get a subfolder of their own. The scheme handler serves from this folder, while the
  // shell is given its parent as data folder.
  const fs::path files = data / "files";
  fs::create_directories(files);
  std::string why;
  // The circle is given by its centre and a point on its edge: from 460,120 to 500,150 is 40
  // across and 30 down, a radius of 50 pixels.
  ASSERT_TRUE(make({platform::find_program("convert")->string(), "-size", "640x360", "gradient:#3b4a63-#d98f5a",
                    "-fill", "#f2f1ef", "-draw", "circle 460,120 500,150", (files / "plate.png").string()}, why)) << why;
  // testsrc has no end of its own, so -t 1 stops it: 10 frames a second for one second makes a
  // clip of ten frames.
  ASSERT_TRUE(make({platform::find_program("ffmpeg")->string(), "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=10",
                    "-t", "1", "-c:v", "libvpx", (files / "clip.webm").string()}, why)) << why;
  // Needs no -t, since the sine source carries its own duration of one second.
  ASSERT_TRUE(make({platform::find_program("ffmpeg")->string(), "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=1",
                    "-c:a", "libvorbis", (files / "room.ogg").string()}, why)) << why;
  // Just a PDF header and end marker, with no pages. The document refers to it from a file block,
  // by name and address.
  std::ofstream(files / "brief.pdf") << "%PDF-1.4\n%%EOF\n";

  // The display must be up before the shell is made, because GTK connects to it. Being declared
  // first, it is also destroyed after the shell.
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  // The first star opens the result, checked just above, and the second the pointer in it. `made`
  // keeps the ownership, so the reference is valid only while `made` lives.
  GtkShell& shell = **made;
  std::vector<std::string> served;
  // Registered before the steps run, so that the handler is in place when the editor first asks
  // for a picture, clip or sound. It holds `files` and `served` by reference.
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    window_steps::serve_folder(files, kFilesUrl, req, r, served);
  });
  // Returns true for a command it has answered and false for one it leaves alone. The comma
  // operator sends the reply first and then yields true.
  auto answer = [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    // The inner quotes belong to the payload: it has to be a JSON string, as a bare 0.28.0 is not
    // valid JSON.
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  };

  // The toolbar is read over the document as the first step left it.
  const std::vector<window_steps::Step> steps = {
      {"document", false, open_editor(), "window-editor-blocks.png", false},
      {"toolbar", false, window_steps::page_helpers(std::chrono::seconds(30)) + kSelect, "window-editor-toolbar.png"},
  };
  std::vector<std::string> failures;
  // The limit of 180 s for the run is twice the 60 s and 30 s handed to the two steps' helpers, so
  // a slow step can use its own limit up first.
  const window_steps::Answers answers = window_steps::run_steps(
      shell, steps, answer, failures, {.width = 1000, .height = 1500, .timeout = std::chrono::seconds(180)});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Stops the test here on a missing answer, because the checks below index answers[0] and
  // answers[1].
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  std::cout << answers;

  // A copy that is not const: reading a key the page did not return then gives null and a failed
  // comparison, where a const object has no defined result.
  nlohmann::json doc = answers[0];
  // Fourteen types from 21 blocks, counting the paragraph inside the toggle item: headings,
  // paragraphs, checklist items and numbered items occur more than once. The list must stay in
  // sorted order to match the script's answer.
  EXPECT_EQ(doc["types"], (nlohmann::json{"audio", "bulletListItem", "checkListItem", "codeBlock", "divider", "file", "heading", "image",
                                          "numberedListItem", "paragraph", "quote", "table", "toggleListItem", "video"}));
  // Text, not numbers, since the levels are read from an attribute; they come in document order.
  EXPECT_EQ(doc["headings"], (nlohmann::json{"1", "2", "3", "4"}));
  // The picture's display address was asked for with the width it is shown at.
  bool measured = false;
  // One matching request is enough; requests for other files or purposes are passed over.
  // `contains` is tested before get<double>, which throws on null. The document sets a preview
  // width of 320, well above the bound of 100.
  for (nlohmann::json call : doc["fileCalls"])
    if (call["url"] == "plate.png" && call["purpose"] == "display" && call.contains("cssWidth") && call["cssWidth"].get<double>() > 100)
      measured = true;
  EXPECT_TRUE(measured) << doc["fileCalls"].dump();

  // Read while "key light" is selected: kSelect takes offsets 4 to 13 of the text "The key light
  // moves ". The script has already cut the arrow from the trigger labels.
  nlohmann::json bar = answers[1];
  EXPECT_EQ(bar["triggers"], (nlohmann::json{"List", "Turn into", "Align", "More"}));
  const auto items = bar["items"].get<std::vector<std::string>>();
  // Position of an id in the toolbar, or items.size() when it is absent. An absent id is therefore
  // never less than the one that should follow it, and that comparison fails.
  auto place = [&](const std::string& id) { return std::find(items.begin(), items.end(), id) - items.begin(); };
  const std::vector<std::string> order = {"novra-list", "novra-turn-into", "colors", "bold", "italic", "underline", "strike", "code",
                                          "novra-align", "createLink", "novra-more"};
  // Compares neighbours only: eleven ids give ten pairs, which together fix the whole order. Other
  // buttons may stand between them.
  for (std::size_t i = 0; i + 1 < order.size(); ++i)
    EXPECT_LT(place(order[i]), place(order[i + 1])) << order[i] << " before " << order[i + 1] << " in " << bar["items"].dump();
  for (const auto& s : steps) EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / s.png)) << s.png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
