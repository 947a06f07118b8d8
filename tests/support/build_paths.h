#pragma once

// Where this build's resources, data, tools and program lie. The paths are compiled into one generated unit rather
// than given to every test file on its command line, so the tests' objects do not carry the checkout's path and a
// compiler cache can share them between clones of the tree.
namespace quillora::test::build {

extern const char* const resources;
extern const char* const data;
extern const char* const sourceDir;
extern const char* const readme;
extern const char* const screenshots;
extern const char* const e2eScreenshots;
extern const char* const program;
extern const char* const xlsxPeer;
extern const char* const textWindow;
extern const char* const gtkTextWindow;
extern const char* const clipboardManager;

} // namespace quillora::test::build

#define QUILLORA_TEST_RESOURCES (::quillora::test::build::resources)
#define QUILLORA_TEST_DATA (::quillora::test::build::data)
#define QUILLORA_SOURCE_DIR (::quillora::test::build::sourceDir)
#define QUILLORA_README (::quillora::test::build::readme)
#define QUILLORA_SCREENSHOTS (::quillora::test::build::screenshots)
#define QUILLORA_E2E_SCREENSHOTS (::quillora::test::build::e2eScreenshots)
#define QUILLORA_PROGRAM (::quillora::test::build::program)
#define QUILLORA_BINARY (::quillora::test::build::program)
#define QUILLORA_XLSX_PEER (::quillora::test::build::xlsxPeer)
#define QUILLORA_TEXT_WINDOW (::quillora::test::build::textWindow)
#define QUILLORA_GTK_TEXT_WINDOW (::quillora::test::build::gtkTextWindow)
#define QUILLORA_CLIPBOARD_MANAGER (::quillora::test::build::clipboardManager)
