/*
 * Tests how the form fetches a provider's model list. A worker asks the base's /v1/models endpoint
 * through the fixture's HTTP client and hands the result to the fixture queue, where drainUntil or
 * runQueued applies it. Fake HTTP peers record the requests, and gates hold a reply back. The
 * tests check the Authorization header, stale replies after a provider change, a pasted realtime
 * endpoint, and a redirect to another origin.
 */
#include "form_fixture.h"

#include "prompt-editor/form/prompt_editor_tables.h"
#include "support/fake_http_peer.h"
#include "support/test_certificate.h"

namespace quillora::test {
namespace {

class FormModelLists : public FormFixture {
protected:
    // Assumes the key exists, because find returns end otherwise.
    const FormField& model(const PromptEditorForm& form, std::string_view key) {
        return form.controls().textFields.find(key)->second;
    }
};

// Holds a duplicate and an empty id; the first test expects both kept, after the document's own
// model.
constexpr const char* kList = R"({"data":[{"id":"alpha"},{"id":"beta"},{"id":"alpha"},{"id":""}]})";

TEST_F(FormModelLists, TheCustomAiProviderListsTheServersModelsWithItsKey) {
    FakeHttpPeer peer;
    peer.otherwise(FakeReply(200, kList));
    storeKey("Local", "sk-local");
    // The trailing slash after /v1 still gives the request path /v1/models.
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: " + peer.baseUrl() +
                        "/v1/\nQUILLORA_AIPROMPT_API_KEY_ENV: Local\nQUILLORA_AIPROMPT_MODEL: mine\n---\nBody\n");
    // Five items: the document's model mine plus the four listed ids, the duplicate and the empty
    // one included.
    ASSERT_TRUE(drainUntil([&] { return model(*form, kAiModel).items.size() == 5; }));
    EXPECT_EQ(model(*form, kAiModel).items, (std::vector<std::string>{"mine", "alpha", "beta", "alpha", ""}));
    EXPECT_EQ(model(*form, kAiModel).text, "mine");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::optional<std::string>("Bearer sk-local"));
}

TEST_F(FormModelLists, NoKeyNoHeaderAndLateAnswersChangeNothing) {
    FakeHttpPeer peer;
    auto gate = std::make_shared<Gate>();
    FakeReply held(200, kList);
    // The first reply waits on the gate; later requests get the same list at once.
    held.gate = gate;
    peer.replyOnce(held).otherwise(FakeReply(200, kList));
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: " + peer.baseUrl() +
                        "/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: EMPTY\n---\nBody\n");
    ASSERT_TRUE(peer.waitForRequests(1));
    // The name EMPTY sends no Authorization header at all.
    EXPECT_FALSE(peer.requests()[0].headers.contains("Authorization"));
    // The user moves to another provider before the list arrives.
    form->userChoseAiProvider(1);
    const auto shown = model(*form, kAiModel);
    // Opening the gate after the switch lets the old reply arrive; running the queue applies
    // whatever it posted, and the fields must still match the snapshot.
    gate->open();
    runQueued();
    EXPECT_EQ(model(*form, kAiModel).items, shown.items);
    EXPECT_EQ(model(*form, kAiModel).text, shown.text);

    // The transcription side: a base without path lists /v1/models; a placeholder model gives way to the list.
    FakeHttpPeer speech;
    speech.otherwise(FakeReply(200, R"({"data":[{"id":"batch-1"},{"id":"live-streaming"}]})"));
    auto transcription = formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:9/v1\n"
                                 "QUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n"
                                 "---\nBody\n",
                                 "USER-speech.md");
    // Replacing the base with the peer's plain address and ending the edit starts the fetch.
    transcription->userEditedText(kTranscriptionApiBase, speech.baseUrl());
    transcription->userEndedEditing(kTranscriptionApiBase);
    ASSERT_TRUE(drainUntil([&] { return model(*transcription, kTranscriptionModel).items.size() == 2; }));
    EXPECT_EQ(speech.requests().back().path, "/v1/models");
    EXPECT_EQ(model(*transcription, kTranscriptionModel).text, "batch-1");
}

TEST_F(FormModelLists, APastedRealtimeEndpointListsTheHttpsModelsOfItsHostWithTheKey) {
    FakeHttpPeer peer(FakeHttpPeer::Transport::https);
    peer.otherwise(FakeReply(200, R"({"data":[{"id":"live-1"},{"id":"batch-1"}]})"));
    HttpClientOptions options;
    // Routes the test host name to the HTTPS peer and trusts the test certificate; http_ is
    // replaced before formFor, so services hands this client to the form.
    options.connectTo.push_back(peer.connectTo("speech.example.test"));
    options.caFile = testCertificate().certificate;
    options.offlineMode = [] { return false; };
    http_ = std::make_shared<HttpClient>(options);
    storeKey("Speech", "sk-speech");
    auto form =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:9/v1\n"
                "QUILLORA_TRANSCRIPTION_API_KEY_ENV: Speech\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\nBody\n");
    form->userEditedText(kTranscriptionApiBase, "wss://speech.example.test/v1/realtime?intent=transcription");
    form->userEndedEditing(kTranscriptionApiBase);
    // The wss scheme becomes https, and the path and query after /v1 are dropped.
    EXPECT_EQ(form->text(kTranscriptionApiBase), "https://speech.example.test/v1");
    ASSERT_TRUE(drainUntil([&] { return model(*form, kTranscriptionModel).items.size() == 2; }));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].headers.value("Host"), std::optional<std::string>("speech.example.test"));
    // The request keeps the host name in Host and carries the stored key.
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::optional<std::string>("Bearer sk-speech"));
}

TEST_F(FormModelLists, ALateTranscriptionListForAProviderNoLongerChosenChangesNothing) {
    FakeHttpPeer speech;
    auto gate = std::make_shared<Gate>();
    FakeReply held(200, R"({"data":[{"id":"late-1"}]})");
    held.gate = gate;
    speech.replyOnce(held);
    auto form = formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: " + speech.baseUrl() +
                        "/v1\nQUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n"
                        "---\nBody\n");
    ASSERT_EQ(form->transProviderIndex(), kTranscriptionProviderCustom);
    ASSERT_TRUE(speech.waitForRequests(1));
    // Provider 1 replaces the custom provider while the held request is still open.
    form->userChoseTranscriptionProvider(1);
    const auto shown = model(*form, kTranscriptionModel);
    gate->open();
    runQueued();
    EXPECT_EQ(model(*form, kTranscriptionModel).items, shown.items);
    EXPECT_EQ(model(*form, kTranscriptionModel).text, shown.text);
}

TEST_F(FormModelLists, ARedirectToAnotherOriginIsNotFollowedWithTheKey) {
    FakeHttpPeer elsewhere;
    elsewhere.otherwise(FakeReply(200, kList));
    FakeHttpPeer peer;
    // The first request is redirected to the other peer; later ones get a list naming own.
    peer.replyOnce(302, "", {{"Location", elsewhere.baseUrl() + "/v1/models"}})
        .otherwise(FakeReply(200, R"({"data":[{"id":"own"}]})"));
    // Asked at every redirect the client meets, before it decides.
    auto redirects = std::make_shared<std::atomic<int>>(0);
    HttpClientOptions options;
    options.offlineMode = [redirects] {
        ++*redirects;
        return false;
    };
    http_ = std::make_shared<HttpClient>(options);
    storeKey("Local", "sk-local");
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: " + peer.baseUrl() +
                        "/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: Local\nQUILLORA_AIPROMPT_MODEL: mine\n---\nBody\n");
    // Waits until the client has met the redirect, so the first fetch is in progress.
    ASSERT_TRUE(eventually([&] { return *redirects > 0; }));
    // The base edited again: a new fetch, which first waits for the redirected one to end.
    form->userEditedText(kAiApiBase, peer.baseUrl() + "/v1/");
    form->userEndedEditing(kAiApiBase);
    ASSERT_TRUE(drainUntil([&] { return model(*form, kAiModel).items.size() == 2; }));
    // Only the second fetch's list shows, the other peer never got a request, and the first peer
    // saw both fetches.
    EXPECT_EQ(model(*form, kAiModel).items, (std::vector<std::string>{"mine", "own"}));
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(peer.requests().size(), 2u);
}

} // namespace
} // namespace quillora::test
