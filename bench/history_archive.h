/*
 * Builds on disk a recordings folder of run folders shaped like those dictations leave, for the
 * history benchmarks to read. Each run gets an entry JSON, three text files and a stub audio file,
 * plus a feedback file on every third run; entry and folder times are then set back. archive()
 * keeps one Archive per run count, so benchmarks asking for the same size share its files until
 * the process ends and the destructor deletes them.
 */
#pragma once

// Run folders as dictations leave them (10,000 unless asked otherwise), in a temporary folder made once per size and
// benchmark process.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillora::bench {

namespace fs = std::filesystem;

constexpr int kRuns = 10'000;

inline void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Run folders as dictations leave them; one in a hundred says "needle".
class Archive {
public:
    explicit Archive(int runs = kRuns) {
        std::string pattern = (fs::temp_directory_path() / "quillora-history-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the pattern in place, so the string then holds the
        // created folder's name.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (int i = 0; i < runs; ++i) {
            char name[32];
            // The middle field is the run index and the first grows by one per 1,000 runs, so
            // names are unique and sort in run order.
            std::snprintf(name, sizeof name, "2026%04d-%06d-000", 101 + i / 1000, i);
            const fs::path folder = root_ / "recordings" / name;
            fs::create_directories(folder);
            // Runs 7, 107, 207 and so on carry "needle": 50 of 5,000 runs.
            const std::string output = (i % 100 == 7 ? "這是 needle 的一段話，" : "這是一段普通的聽寫文字，") +
                                       std::string("包含幾個句子，用來量測歷史記錄的讀取。");
            write(folder / "history_entry.json",
                  R"({"id":")" + std::string(name) +
                      R"(","createdAt":"2026-01-01T00:00:00Z","archivePath":"x",)"
                      R"("outputText":")" +
                      output + R"(","correctedText":"","transcriptionText":"")" +
                      R"j(,"promptName":"主提示詞 (/home/u/.config/Quillora/USER-Prompt.md)","durationSeconds":3.1})j");
            write(folder / "output_text.txt", output);
            write(folder / "transcription_text.txt", output);
            write(folder / "prompt_correction_text.txt", output);
            write(folder / "audio.wav", "RIFF");
            if (i % 3 == 0)
                write(folder / "history_feedback.json", R"({"note":"","rating":"good","updatedAt":""})");
            // Dated as dictations of the weeks before would be, not all within the last moment.
            const auto written =
                fs::file_time_type::clock::now() - std::chrono::hours(24 * 30) + std::chrono::minutes(i);
            // Each run is a minute newer than the one before, so a newest-first listing starts
            // from the highest index.
            fs::last_write_time(folder / "history_entry.json", written);
            fs::last_write_time(folder, written);
        }
    }
    ~Archive() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    fs::path recordings() const { return root_ / "recordings"; }

private:
    fs::path root_;
};

inline const Archive& archive(int runs = kRuns) {
    static std::map<int, std::unique_ptr<Archive>> archives;
    // A new size inserts an empty pointer here, which the check below fills.
    auto& made = archives[runs];
    if (!made)
        made = std::make_unique<Archive>(runs);
    return *made;
}

} // namespace quillora::bench
