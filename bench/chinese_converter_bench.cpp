// Simplified to Traditional (Taiwan) conversion of one long mixed text, by the program's converter and by
// OpenCC's library ("s2tw"), plus the time to build the converter with its dictionaries. A pipeline builds the
// converter for every dictation, so the build must stay under 50 ms; the conversion must be at least as fast
// as OpenCC's. Run in a Release build: make bench, or
//   build/bench/quillora_bench --benchmark_filter='Chinese|OpenCC'
#include "conversion/chinese/compiled_in_dictionary.h"
#include "conversion/chinese/open_cc.h"

#include <benchmark/benchmark.h>
#include <opencc/SimpleConverter.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillora::chinese::Converter;
using quillora::chinese::OpenCC;

constexpr std::size_t kTextBytes = 1200 * 1024;

const char* const kParagraphs[] = {
    "今天下午三点我们在会议室讨论新版本的发布计划，产品经理说这次更新会包含语音输入、自动纠错和简体转繁体三个功能。",
    "请帮我把这份报告发给王老师，顺便提醒他明天上午十点的课改到301教室。Thanks!",
    "这个 bug 出现在 iOS 17 和 macOS 14 上，复现步骤如下：打开设置→点击账户→切换到深色模式，然后应用就会闪退 😅",
    "我觉得这家餐厅的干拌面和牛肉面都很好吃，价格也不贵，下次可以带朋友一起来。",
    "根据最新的统计数据，2024年第一季度的营业收入同比增长了12.5%，其中海外市场的贡献最为显著。",
    "他头发很长，每个月都去理发店修剪一次；理发师说他的发质比以前好多了。",
    "软件开发团队正在重构后台服务，把原来的单体架构拆分成多个微服务，并且引入了消息队列来处理异步任务。",
    "周末天气不错，我们打算去郊区爬山，记得带上水、干粮和防晒霜，出发时间定在早上七点半。",
    "Email me at someone@example.com or call +886-2-1234-5678 if the 系统 still doesn't work.",
    "这部电影讲述了一个普通人在困境中坚持梦想的故事，演员的表演非常自然，音乐也很动人。",
    "面对突如其来的干扰，他一直保持冷静，最终顺利完成了任务，赢得了大家的尊重。",
    "计算机网络课程的期末考试范围包括传输层协议、路由算法、网络安全以及无线通信的基本原理。",
};

// The same text on every call: paragraphs with line breaks, and every few paragraphs a run of dictionary
// phrases picked by a fixed pseudo-random sequence, so long phrase entries are exercised too.
const std::string& sampleText() {
    static const std::string text = [] {
        std::vector<std::string_view> phrases;
        const std::string_view dictionary =
            quillora::compiledInDictionaryText(quillora::CompiledInDictionary::stPhrases);
        for (std::size_t pos = 0; pos < dictionary.size();) {
            std::size_t end = dictionary.find('\n', pos);
            if (end == std::string_view::npos)
                end = dictionary.size();
            const std::string_view line = dictionary.substr(pos, end - pos);
            phrases.push_back(line.substr(0, line.find(' ')));
            pos = end + 1;
        }
        std::string out;
        std::uint64_t state = 0x2545F4914F6CDD1DULL;
        for (std::size_t i = 0; out.size() < kTextBytes; ++i) {
            out += kParagraphs[i % std::size(kParagraphs)];
            out += '\n';
            if (i % 4 == 3) {
                for (int n = 0; n < 12; ++n) {
                    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                    out += phrases[(state >> 33) % phrases.size()];
                    out += "，";
                }
                out += "。\n";
            }
        }
        return out;
    }();
    return text;
}

const Converter& traditionalConverter() {
    static const Converter converter = OpenCC::converter("cn", "tw");
    return converter;
}

const opencc::SimpleConverter& openccConverter() {
    static const opencc::SimpleConverter converter("s2tw.json");
    return converter;
}

// "first_build_ms" is the first build in the process, before the allocator has memory at hand: what a
// dictation right after start-up pays.
void BM_ChineseConverterBuildTraditional(benchmark::State& state) {
    static const double firstBuildMilliseconds = [] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(OpenCC::converter("cn", "tw"));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }();
    state.counters["first_build_ms"] = firstBuildMilliseconds;
    for (auto _ : state) {
        Converter converter = OpenCC::converter("cn", "tw");
        benchmark::DoNotOptimize(converter);
    }
}
BENCHMARK(BM_ChineseConverterBuildTraditional)->Unit(benchmark::kMillisecond);

void BM_OpenCCBuildS2TW(benchmark::State& state) {
    for (auto _ : state) {
        opencc::SimpleConverter converter("s2tw.json");
        benchmark::DoNotOptimize(converter);
    }
}
BENCHMARK(BM_OpenCCBuildS2TW)->Unit(benchmark::kMillisecond);

void BM_ChineseConvertTraditional(benchmark::State& state) {
    const std::string& text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(traditionalConverter().convert(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChineseConvertTraditional)->Unit(benchmark::kMillisecond);

// The same conversion over the same groups loaded into tries on the heap, as a caller's own dictionaries are:
// the tables built with the program and read in place must convert as fast.
void BM_ChineseConvertTraditionalTablesOnHeap(benchmark::State& state) {
    static const Converter converter = [] {
        const quillora::chinese::LocalePreset preset = OpenCC::preset();
        std::vector<std::shared_ptr<const quillora::chinese::Trie>> tries;
        for (const quillora::chinese::DictGroup* group : {&preset.from.at("cn"), &preset.to.at("tw")}) {
            auto trie = std::make_shared<quillora::chinese::Trie>();
            group->load(*trie);
            tries.push_back(std::move(trie));
        }
        return Converter(std::move(tries));
    }();
    const std::string& text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.convert(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChineseConvertTraditionalTablesOnHeap)->Unit(benchmark::kMillisecond);

void BM_OpenCCConvertS2TW(benchmark::State& state) {
    const std::string& text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(openccConverter().Convert(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenCCConvertS2TW)->Unit(benchmark::kMillisecond);

// The share of lines that both converters turn into the same text: the comparison is fair only when the
// two do the same work. Only the lines with 干拌面 differ: the program's own gan table writes 乾拌麵, OpenCC 幹拌麵.
double sameLineShare(const std::string& ours, const std::string& theirs) {
    std::size_t lines = 0;
    std::size_t same = 0;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < ours.size() && b < theirs.size()) {
        const std::size_t aEnd = std::min(ours.find('\n', a), ours.size());
        const std::size_t bEnd = std::min(theirs.find('\n', b), theirs.size());
        ++lines;
        if (std::string_view(ours).substr(a, aEnd - a) == std::string_view(theirs).substr(b, bEnd - b))
            ++same;
        a = aEnd + 1;
        b = bEnd + 1;
    }
    return lines == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(lines);
}

// Both converters on the same text in each iteration; "ratio" is OpenCC's time over ours (above 1: faster).
void BM_ChineseConverterVsOpenCC(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string& text = sampleText();
    state.counters["same_lines"] = sameLineShare(traditionalConverter().convert(text), openccConverter().Convert(text));
    Clock::duration ours{};
    Clock::duration theirs{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(traditionalConverter().convert(text));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(openccConverter().Convert(text));
        ours += middle - start;
        theirs += Clock::now() - middle;
    }
    const double megabytes = static_cast<double>(text.size()) * static_cast<double>(state.iterations()) / 1e6;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["quillora_MBps"] = megabytes / seconds(ours);
    state.counters["opencc_MBps"] = megabytes / seconds(theirs);
    state.counters["ratio"] = seconds(theirs) / seconds(ours);
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ChineseConverterVsOpenCC)->Unit(benchmark::kMillisecond);

} // namespace
