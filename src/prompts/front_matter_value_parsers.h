#pragma once

#include "config/chinese_output_conversion.h"
#include "config/input_mode.h"
#include "config/transcription_engine.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Readers of single front-matter values. A rejected value throws QuilloraError with the message the user
// sees; where a message names the key, `key` is the key as the caller normalised it. The JSON readers pass
// the JSON decoder's failure on as DecodingError.
namespace quillora {

// "true", "1", "yes", "on", "enabled" / "false", "0", "no", "off", "disabled" or empty, any letter case.
bool parseFrontMatterBool(std::string_view key, std::string_view value);
// The same words; nothing for any other value, never an error.
std::optional<bool> tolerantFrontMatterBool(std::string_view value);

// A JSON array of strings; elements trimmed, blank ones dropped. The keyword check refuses "<", ">", CR, LF.
std::vector<std::string> parseRealtimeStringArray(std::string_view key, std::string_view rawValue,
                                                  bool validateKeyword);
// A JSON string literal when the trimmed value begins with '"', else the value without enclosing quotes.
std::string parseRealtimePrompt(std::string_view rawValue);
// The trimmed, lower-cased value when it is one of `allowed`.
std::string parseRealtimeEnum(std::string_view key, std::string_view value, const std::set<std::string>& allowed);
std::int64_t parseRealtimeNonNegativeInteger(std::string_view key, std::string_view value);

inline const std::set<std::string> kRealtimeDelayValues{"minimal", "low", "medium", "high", "xhigh"};
inline const std::set<std::string> kRealtimeTurnDetectionValues{"manual", "server_vad"};
inline const std::set<std::string> kRealtimeNoiseReductionValues{"none", "near_field", "far_field"};

// A voice-activity threshold: the whole text a finite number from 0 to 1.
std::optional<double> realtimeThresholdValue(std::string_view value);
// The threshold rejection message for `key`.
std::string realtimeThresholdErrorMessage(std::string_view key);

TranscriptionEngine parseTranscriptionEngineFrontMatter(std::string_view value);
// One ASCII letter or digit other than 0, lower-cased.
std::string parseCustomPromptHotkey(std::string_view value);
ChineseOutputConversion parseOutputChineseConversionFrontMatter(std::string_view value);
// A raw input-mode value, exact letter case, after trimming.
InputMode parseInputModeFrontMatter(std::string_view value);

} // namespace quillora
