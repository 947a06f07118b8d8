// The prompt editor collects and serializes the whole form for every close and switch question, and fills
// every control when it opens or imports a document: both must feel instant.
#include "config/quillora_paths.h"
#include "prompt-editor/form/every_key_document.h"
#include "prompt-editor/form/prompt_editor_form.h"
#include "prompts/user_prompt_document_draft.h"
#include "prompts/user_prompt_document_serializer.h"
#include "temp_folder.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillora;

using test::kEveryKey;

// Built outside timing. The form is filled from kEveryKey, and the same text is parsed separately
// into `draft` for the apply benchmark. The folder member lives as long as the setup, so the paths
// stay valid for the form.
struct FormSetup {
    bench::TempFolder folder;
    QuilloraPaths paths;
    std::unique_ptr<PromptEditorForm> form;
    UserPromptDocumentDraft draft;

    FormSetup() {
        PathsEnvironment environment;
        environment.configBase = folder.path;
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths = QuilloraPaths::discover(environment);
        PromptEditorFormServices services;
        services.paths = paths;
        services.promptFile = paths.localDir / "USER-bench.md";
        // The on-device language model is always reported as unavailable.
        services.onDeviceLanguageModelAvailable = [] { return false; };
        form = std::make_unique<PromptEditorForm>(services);
        draft = parseUserPromptDocumentDraft(kEveryKey);
        form->populateFromText(kEveryKey);
    }
};

// Nothing changes the controls between iterations, so each iteration collects and serializes the
// same full document.
void BM_PromptEditorCollectAndSerialize(benchmark::State& state) {
    FormSetup setup;
    for (auto _ : state)
        benchmark::DoNotOptimize(serializeUserPromptDocumentDraft(setup.form->collectDraft()));
}
BENCHMARK(BM_PromptEditorCollectAndSerialize)->Unit(benchmark::kMicrosecond);

// The same parsed draft is reapplied every time, leaving the form in the same state after each
// iteration.
void BM_PromptEditorApplyDraftToControls(benchmark::State& state) {
    FormSetup setup;
    for (auto _ : state)
        setup.form->applyDraftToControls(setup.draft);
}
BENCHMARK(BM_PromptEditorApplyDraftToControls)->Unit(benchmark::kMicrosecond);

} // namespace
