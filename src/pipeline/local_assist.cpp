/*
 * Runs an on-device transcription, and when possible a speculative AI correction of it, next to
 * the cloud transcription, then decides which result a run delivers.
 * startLocalAssistReadinessProbe checks in the background whether on-device speech can serve the
 * configured language. startLocalAssistIfEligible uses that answer and the run's settings to spawn
 * localAssistWork. The worker and raceRealtimeWithLocalAssist share one LocalAssistRun: the worker
 * records the local transcript, previews and speculative result into it, while the race polls it
 * together with the cloud task, a Return-driven skip gate and two deadlines. Previews reach the
 * shell only while the coordinator is still alive, checked through `liveness_`.
 */
#include "pipeline/processing_run.h"

#include "ai/ondevice/local_assist_eligibility.h"
#include "ai/tools/correction_skip_gate.h"
#include "ai/tools/disabled_tool_host.h"
#include "ai/tools/tool_system_prompt.h"
#include "credentials/core/redacted_error_text.h"
#include "credentials/endpoint_resolver.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <cstdio>

namespace quillora {

namespace {

// Fixed two-decimal text for log lines, e.g. 2.5 becomes "2.50".
std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

// Every assist timestamp, including deadlines, release time and elapsed marks, comes from this one
// source, so they compare consistently; an injected clock replaces the steady clock when present.
MonotonicClock::TimePoint RecordingStateCoordinator::monotonicNow() const {
    return deps_.monotonicClock ? deps_.monotonicClock->now() : std::chrono::steady_clock::now();
}

// The callback is copied before the call and skipped when none is installed.
void RecordingStateCoordinator::raiseLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind) {
    const auto preview = callbacks().onLocalAssistPreview;
    if (preview)
        preview(text, kind);
}

// Returns no probe when local assist is off, no realtime session is running, or AI correction is
// disabled. The check of the session is taken under `lock_`.
std::shared_ptr<LocalAssistReadinessProbe>
RecordingStateCoordinator::startLocalAssistReadinessProbe(const AppConfig& config) {
    if (!config.transcription.localAssist.enabled)
        return nullptr;
    {
        std::lock_guard guard(lock_);
        if (!realtimeSession_)
            return nullptr;
    }
    if (!config.aiPrompt.enabled)
        return nullptr;
    auto probe = std::make_shared<LocalAssistReadinessProbe>();
    auto speech = deps_.onDeviceSpeech;
    const std::string language = config.transcription.language;
    // The language and the speech service are captured by value so the task does not depend on the
    // config. Missing on-device speech, unsupported OS or hardware, an unresolvable locale, or any
    // exception all settle the probe as not ready.
    spawn([probe, speech, language](std::stop_token) {
        try {
            if (!speech || !speech->operatingSystemSupported() || !speech->hardwareAvailable()) {
                probe->set(false);
                return;
            }
            const auto locale = speech->resolveLocale(speech->requestedLocaleIdentifier(language));
            probe->set(locale ? speech->installedLocalesContain(*locale) : false);
        } catch (...) {
            probe->set(false);
        }
    });
    return probe;
}

std::shared_ptr<LocalAssistRun> RecordingStateCoordinator::startLocalAssistIfEligible(Run& run) {
    const AppConfig& config = run.config;
    const auto& options = config.transcription.localAssist;
    // A zero sample rate is treated as 1 so the division cannot fail; for example, 48000 trimmed
    // samples at 16000 Hz give 3.0 seconds.
    const double durationSeconds =
        static_cast<double>(run.capture.trimmedSampleCount) / (run.capture.sampleRate == 0 ? 1 : run.capture.sampleRate);
    LocalAssistEligibilityInput input;
    input.enabled = options.enabled;
    input.realtimeSessionActive = run.session != nullptr;
    // Counts as streaming only when realtime transcription is on, AI correction is off, and
    // streaming output is enabled.
    input.streamingOutput = config.transcription.realtime.enabled && !config.aiPrompt.enabled &&
                            config.aiPrompt.enableStreamingOutput;
    input.aiCorrectionEnabled = config.aiPrompt.enabled;
    input.appleFoundationCorrection =
        EndpointResolver(config).resolveAiPrompt().providerKind == ProviderKind::appleFoundation;
    input.captureTooShort = run.capture.isTooShort;
    // With no probe, or a probe that has not answered, readiness stays unknown for the eligibility
    // rule to judge.
    input.readiness = run.readiness ? run.readiness->ready() : std::nullopt;
    input.durationSeconds = durationSeconds;
    input.maxDurationSeconds = options.maxDurationSeconds;
    const auto reason = localAssistIneligibleReason(input);
    if (reason) {
        // The expected reasons are not logged: no realtime session, a capture longer than the
        // limit, or assist disabled. Any other reason, such as a locale that is not installed, is
        // logged with the duration.
        const bool silent = !input.realtimeSessionActive || durationSeconds > options.maxDurationSeconds ||
                            *reason == LocalAssistIneligibleReason::disabled;
        if (!silent)
            deps_.logger.info("Local assist skipped. reason=" + std::string(caseName(*reason)) +
                              ", durationSeconds=" + twoDecimals(durationSeconds));
        return nullptr;
    }
    // The run starts timing at this moment, which elapsedMs later measures from, and carries the
    // cloud grace used for its deadline.
    auto assist = std::make_shared<LocalAssistRun>(monotonicNow(), options.cloudGraceMilliseconds);
    // The audio, config and context provider are copied into the task so the worker does not read
    // from the Run while it works.
    std::stop_source work = spawn([this, assist, wav = run.capture.wavBytes, config,
                                   contextProvider = run.contextProvider](std::stop_token stop) {
        localAssistWork(assist, wav, config, contextProvider, stop);
    });
    // The run keeps the work task's stop source so the work can be stopped from the run.
    assist->setWorkTask(work);
    deps_.logger.info("Local assist started. durationSeconds=" + twoDecimals(durationSeconds) +
                      ", cloudGraceMs=" + std::to_string(options.cloudGraceMilliseconds));
    return assist;
}

void RecordingStateCoordinator::localAssistWork(std::shared_ptr<LocalAssistRun> run, std::string wav,
                                                AppConfig runConfig, PromptContextProvider contextProvider,
                                                std::stop_token stop) {
    auto& logger = deps_.logger;
    // Milliseconds since the run's release time, as text for the log lines.
    auto elapsedMs = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() - run->releasedAt).count());
    };
    std::string raw;
    try {
        // A missing on-device service is raised as an error so it follows the same failure path as
        // a failed transcription.
        if (!deps_.onDeviceSpeech)
            throw QuilloraError("Apple 內建轉錄需要 macOS 26 以上。");
        raw = trimmed(deps_.onDeviceSpeech->transcribeForLocalAssist(wav, runConfig.transcription.language, stop));
    } catch (...) {
        const auto error = std::current_exception();
        run->recordLocalFailure(error, monotonicNow());
        // A failure is always recorded on the run so the race can stop waiting for local text; a
        // cancellation is just not logged.
        if (!isCancellation(error))
            logger.warn("Local assist on-device transcription failed; waiting for the cloud transcript only. error=" +
                        exceptionDescription(error));
        return;
    }
    // The user prompt's overrides go into a copy, so `runConfig` keeps the run's own keys for
    // redaction later.
    AppConfig prepared = runConfig;
    LoadedUserPrompt loaded;
    std::optional<OutputConversionPipeline> pipeline;
    try {
        deps_.prompts.ensureDefaults();
        std::string text;
        // An unreadable prompt file parses as an empty document instead of failing preparation.
        try {
            text = readFile(deps_.prompts.selectedPromptPath());
        } catch (const std::exception&) {
            text.clear();
        }
        loaded = parseUserPromptDocument(text);
        loaded.overrides.apply(prepared, keyLookup());
        pipeline.emplace(prepared.outputConversion, deps_.prompts.paths().localDir);
    } catch (...) {
        const auto error = std::current_exception();
        run->recordLocalFailure(error, monotonicNow());
        logger.warn("Local assist could not prepare the on-device transcript; waiting for the cloud transcript only. "
                    "error=" + exceptionDescription(error));
        return;
    }
    const std::string processed = pipeline->processTranscription(raw).text;
    const auto& overrides = loaded.overrides;
    // The policy is built from whether tool final output is enabled (default true) and whether no
    // tools are enabled; the race later reads its Return-accept and local-substitution flags.
    const LocalAssistOutputPolicy policy{overrides.enableToolFinalOutput.value_or(true), !overrides.enabledTools.any()};
    run->recordLocal(raw, processed, policy, monotonicNow());
    // If the run holds no processed local text after recording it, there is nothing to preview or
    // correct.
    const auto slotText = run->localProcessed();
    if (!slotText)
        return;
    // A speculative correction runs only when AI correction is on and the prompt enables no tools.
    const bool correcting = !overrides.enabledTools.any() && prepared.aiPrompt.enabled;
    auto liveness = liveness_;
    // The relay holds a shared lock on the liveness record and calls back only while it still
    // points at a coordinator, so a preview that arrives after teardown is dropped.
    auto relay = [liveness](const std::string& text, LocalAssistPreviewKind kind) {
        std::shared_lock alive(liveness->mutex);
        if (liveness->self)
            liveness->self->raiseLocalAssistPreview(text, kind);
    };
    // The preview kind carries whether a correction will follow and whether Return may accept the
    // text.
    run->whileRacing([&] { relay(*slotText, LocalAssistPreviewKind::transcript(correcting, policy.allowsEnterAccept)); });
    logger.info("Local assist on-device transcript ready. chars=" + std::to_string(graphemeCount(*slotText)) +
                ", elapsedMs=" + elapsedMs());
    if (!correcting)
        return;

    // Without a context provider, a bare snapshot of the current time is used. The clipboard image
    // is dropped from the speculative request either way.
    PromptContextSnapshot snapshot =
        contextProvider ? contextProvider(prepared.promptContext, false) : PromptContextSnapshot(now());
    snapshot.clipboardImage.reset();
    std::string systemPrompt;
    try {
        systemPrompt = deps_.prompts.renderSystemPrompt(snapshot, loaded.body);
    } catch (...) {
        logger.warn("Local assist could not render the system prompt; speculative correction skipped. error=" +
                    exceptionDescription(std::current_exception()));
        return;
    }
    systemPrompt = appendToolSystemPrompt(systemPrompt, overrides.enabledTools, overrides.enableToolFinalOutput);
    // The rendered system prompt and pipeline are stored on the run next to the speculative task.
    run->setPreparation(LocalAssistRun::Preparation{systemPrompt, *pipeline});

    PromptCorrectionInput input;
    input.config = prepared;
    input.transcription = *slotText;
    input.systemPrompt = systemPrompt;
    // The speculative request gets no tools and no tool final output, and runs against a disabled
    // tool host, so it cannot act on the system ahead of the run.
    input.enabledTools = EnabledTools{};
    input.allowToolFinalOutput = false;
    input.outputConversionPipeline = *pipeline;
    OpenAiClients& clients = deps_.clients;
    // Returns no task once the race is decided. The task copies the input, and its clients
    // reference is taken from the coordinator's dependencies.
    auto task = run->startSpeculativeIfRacing([&] {
        return std::make_shared<LocalAssistRun::SpeculativeTask>([&clients, input](std::stop_token taskStop) {
            DisabledToolHost tools;
            return clients.correct(input, tools, taskStop);
        });
    });
    if (!task) {
        logger.info("Local assist speculative correction not started; the race was already decided.");
        return;
    }
    try {
        const PromptCorrectionResult result = task->wait(stop);
        const std::string text = trimmed(result.text);
        // An empty or suppressed answer is recorded as a speculative failure, so nothing corrected
        // is previewed.
        if (text.empty() || result.suppressForegroundInjection) {
            run->recordSpeculativeFailure("預先校正沒有可輸出的文字", monotonicNow());
            return;
        }
        const std::string final = pipeline->finalizeOutput(text).text;
        run->recordSpeculativeResult(result, final, monotonicNow());
        run->markDisplayedCorrectedWhileRacing(
            [&] { relay(final, LocalAssistPreviewKind::corrected(policy.allowsEnterAccept)); });
        logger.info("Local assist speculative correction ready. chars=" + std::to_string(graphemeCount(final)) +
                    ", elapsedMs=" + elapsedMs());
    } catch (...) {
        const auto error = std::current_exception();
        // The correction service may echo the key it refused; its text goes to "local_assist.json" and the log.
        auto keys = runConfig.apiKeys();
        for (auto& key : prepared.apiKeys())
            keys.push_back(std::move(key));
        const std::string description = redactingSecrets(exceptionDescription(error), keys);
        run->recordSpeculativeFailure(description, monotonicNow());
        if (!isCancellation(error))
            logger.warn("Local assist speculative correction failed. error=" + description);
    }
}

// Polls every 15 ms until one outcome wins. Cloud text is returned; a local win returns no text
// with the reason; a cloud error or cancellation is thrown. Each exit first cancels the cloud
// waiter and withdraws the skip gate.
RecordingStateCoordinator::LocalAssistOutcome RecordingStateCoordinator::raceRealtimeWithLocalAssist(Run& run) {
    auto assist = run.localAssist;
    // The waiter thread fills this box once; the loop reads a copy under the lock on each pass.
    struct CloudBox {
        std::mutex lock;
        bool done = false;
        std::string text;
        std::exception_ptr error;
    };
    auto box = std::make_shared<CloudBox>();
    auto cloudTask = run.cloudTask;
    auto clockNow = [this] { return monotonicNow(); };
    // Waits for the cloud task on its own thread, so the loop can keep checking the local slot,
    // deadlines and cancellation.
    BackgroundTask<int> waiter([cloudTask, box, assist, clockNow](std::stop_token stop) {
        std::string text;
        std::exception_ptr error;
        try {
            text = cloudTask->wait(stop);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard guard(box->lock);
            box->text = std::move(text);
            box->error = error;
            box->done = true;
        }
        assist->markElapsed("cloudFinishedMs", clockNow());
        return 0;
    });
    auto gate = std::make_shared<CorrectionSkipGate>();
    // Return reaches the gate through this slot; it is offered only once local text is ready and
    // the policy allows Return to accept it.
    auto slot = std::make_shared<CorrectionGateSlot>(CorrectionGateSlot{[gate] { return gate->requestSkip(); }});
    bool installed = false;
    auto leave = [&] {
        waiter.cancel();
        if (installed)
            clearActiveCorrectionSkipGate(slot);
    };
    RealSleeper realSleeper;
    // An injected sleeper replaces the real one when present.
    Sleeper& sleeper = deps_.sleeper ? *deps_.sleeper : static_cast<Sleeper&>(realSleeper);
    using Slot = LocalAssistRun::Slot;
    for (;;) {
        if (run.cancelled()) {
            leave();
            throw CancellationError();
        }
        bool done = false;
        std::exception_ptr cloudError;
        std::string cloudText;
        {
            std::lock_guard guard(box->lock);
            done = box->done;
            cloudError = box->error;
            cloudText = box->text;
        }
        const Slot localSlot = assist->slot();
        const auto policy = assist->outputPolicy();
        // The gate is installed at most once per race, on the first pass where local text is ready
        // and Return may accept it.
        if (!installed && policy && policy->allowsEnterAccept && localSlot == Slot::ready) {
            setActiveCorrectionSkipGate(slot);
            installed = true;
        }
        const bool skipped = gate->state() == CorrectionSkipGate::State::skipped;
        const auto nowTime = monotonicNow();
        // Two deadlines: `deadline` bounds waiting for the cloud before substituting local text,
        // and `localWaitDeadline` bounds waiting for local text after the cloud has failed.
        const bool pastDeadline = nowTime >= assist->deadline;
        const bool pastLocalWait = nowTime >= assist->localWaitDeadline;
        const bool substitution = policy && policy->allowsLocalSubstitution;

        auto localWin = [&](LocalAssistLocalReason reason) {
            gate->finish();
            assist->resolve();
            leave();
            return LocalAssistOutcome{std::nullopt, reason};
        };
        auto settleCloud = [&] {
            if (deps_.interleave)
                deps_.interleave(Interleaving::cloudTextArrived);
            // finish reports a skip that landed after `state()` was read on this pass, so that
            // Return still takes the local text over the cloud text.
            if (gate->finish() && assist->slot() == Slot::ready) // a Return in the same pass still wins
                return localWin(LocalAssistLocalReason::userAccepted);
            assist->resolve();
            leave();
            return LocalAssistOutcome{cloudText, std::nullopt};
        };
        auto failWithCloud = [&]() -> LocalAssistOutcome {
            gate->finish();
            assist->resolve();
            leave();
            std::rethrow_exception(cloudError);
        };

        // With local text ready, the order is: a Return accepts it; an unfinished cloud is waited
        // for until the deadline, if substitution is allowed; a finished cloud wins; a failed
        // cloud falls back to local text only if substitution is allowed.
        if (localSlot == Slot::ready) {
            if (skipped)
                return localWin(LocalAssistLocalReason::userAccepted);
            if (!done) {
                if (pastDeadline && substitution)
                    return localWin(LocalAssistLocalReason::cloudDeadline);
            } else if (!cloudError) {
                return settleCloud();
            } else if (substitution) {
                return localWin(LocalAssistLocalReason::cloudFailed);
            } else {
                return failWithCloud();
            }
        } else if (done) {
            if (!cloudError)
                return settleCloud();
            if (localSlot == Slot::unusable || pastLocalWait)
                return failWithCloud();
        }
        // A false return from the sleeper means the run's stop was requested during the wait.
        if (!sleeper.sleep(std::chrono::milliseconds(15), run.stop)) {
            leave();
            throw CancellationError();
        }
    }
}

} // namespace quillora
