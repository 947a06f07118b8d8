/*
 * Scripts a language model engine for tests. Each respond or respondWithSchema call pops the next
 * queued Answer, logs a Request, runs the answer's tool calls against the session's tools, then
 * returns the reply or throws. All data sits in one State behind its mutex, so the test thread
 * (queuing answers, reading requests) and the engine threads see the same queue and log. Queue
 * answers with answer() before the engine is asked. runtime() wraps engine() in the runtime under
 * test.
 */
#pragma once

#include "ai/ondevice/apple_foundation_model_runtime.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// An on-device language model engine the test drives. Each answer is scripted: the tool calls the model makes
// (by tool name, with the arguments as JSON text; all at once on their own threads when `concurrent`), then the
// reply text or a failure. Like the real engine it reports a failing tool wrapped in its own error. Every request
// is recorded.
struct FakeLanguageModel {
    // One scripted tool call, matched by exact name against the session's tools when the answer
    // runs.
    struct ToolRequest {
        std::string tool;
        std::string argumentsJSON;
    };
    struct Answer {
        Answer(std::vector<ToolRequest> calls, std::string reply, std::string failure = "", bool concurrent = false)
            : calls(std::move(calls)), reply(std::move(reply)), failure(std::move(failure)), concurrent(concurrent) {}
        std::vector<ToolRequest> calls;
        std::string reply;           // free text, or the schema reply's JSON
        std::string failure;         // non-empty: the answer fails with this description
        bool concurrent = false;
    };
    struct Request {
        std::optional<std::string> instructions;
        std::vector<std::string> toolNames;
        std::string prompt;
        std::optional<OnDeviceGenerationSchema> schema;
        double temperature = 0;
        std::vector<std::string> toolOutputs; // what each call gave back to the model, or "error: …"
    };

    // Held through a shared_ptr that each engine closure copies. Engines and runtimes built from
    // this fake keep the state alive and share it with every copy of the fake.
    struct State {
        std::mutex mutex;
        OnDeviceModelAvailability availability = OnDeviceModelAvailability::available;
        std::deque<Answer> answers; // in order; an empty queue answers "ok"
        std::vector<Request> requests;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void answer(Answer next) {
        std::lock_guard lock(state->mutex);
        state->answers.push_back(std::move(next));
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(state->mutex);
        return state->requests;
    }

    // The closures capture the shared state rather than this, so the returned engine stays usable
    // after the fake is moved or destroyed. The schema variant ignores its bool argument.
    OnDeviceLanguageModelEngine engine() const {
        OnDeviceLanguageModelEngine engine;
        engine.availability = [s = state] {
            std::lock_guard lock(s->mutex);
            return s->availability;
        };
        engine.respond = [s = state](const OnDeviceLanguageSession& session, const std::string& prompt,
                                     double temperature, std::stop_token stop) {
            return run(s, session, prompt, std::nullopt, temperature, stop);
        };
        engine.respondWithSchema = [s = state](const OnDeviceLanguageSession& session, const std::string& prompt,
                                               const OnDeviceGenerationSchema& schema, bool, double temperature,
                                               std::stop_token stop) {
            return run(s, session, prompt, schema, temperature, stop);
        };
        return engine;
    }

    AppleFoundationModelRuntime runtime() const { return AppleFoundationModelRuntime::overEngine(engine()); }

private:
    // Pops the answer and records the request in one locked step, then runs the tools without the
    // lock so a tool may call back into the fake. The slot is found again through index, which
    // stays valid because requests are only ever appended.
    static std::string run(const std::shared_ptr<State>& s, const OnDeviceLanguageSession& session,
                           const std::string& prompt, const std::optional<OnDeviceGenerationSchema>& schema,
                           double temperature, std::stop_token stop) {
        Answer answer{{}, "ok", "", false};
        std::size_t index = 0;
        {
            std::lock_guard lock(s->mutex);
            if (!s->answers.empty()) {
                answer = std::move(s->answers.front());
                s->answers.pop_front();
            }
            Request request{session.instructions, {}, prompt, schema, temperature, {}};
            for (const auto& tool : session.tools)
                request.toolNames.push_back(tool.name);
            index = s->requests.size();
            s->requests.push_back(std::move(request));
        }
        // One slot per scripted call. A call skipped after an earlier failure keeps an empty
        // output.
        std::vector<std::string> outputs(answer.calls.size());
        std::vector<bool> failed(answer.calls.size(), false);
        auto callOne = [&](std::size_t i) {
            const auto& call = answer.calls[i];
            for (const auto& tool : session.tools) {
                if (tool.name != call.tool)
                    continue;
                try {
                    outputs[i] = tool.call(call.argumentsJSON, stop);
                } catch (const std::exception& error) {
                    outputs[i] = std::string("error: ") + error.what();
                    failed[i] = true;
                }
                return;
            }
            outputs[i] = "error: no such tool";
            failed[i] = true;
        };
        // The jthread vector is destroyed at the end of this block, which joins every thread
        // before the outputs are read below.
        if (answer.concurrent) {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < answer.calls.size(); ++i)
                threads.emplace_back([&, i] { callOne(i); });
        } else {
            // Sequential calls stop at the first failure: with calls A, B, C where B fails, C
            // never runs and its output stays empty.
            for (std::size_t i = 0; i < answer.calls.size() && (i == 0 || !failed[i - 1]); ++i)
                callOne(i);
        }
        {
            // Outputs are stored before any throw, so a test can inspect them even when the answer
            // fails.
            std::lock_guard lock(s->mutex);
            s->requests[index].toolOutputs = outputs;
        }
        // A failed tool takes precedence over the scripted failure text.
        for (bool f : failed) {
            if (f)
                throw std::runtime_error("The model's tool call failed."); // the engine's own wrapper
        }
        if (!answer.failure.empty())
            throw std::runtime_error(answer.failure);
        return answer.reply;
    }
};

} // namespace quillora::test
