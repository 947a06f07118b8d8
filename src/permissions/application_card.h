#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// What the panel's card shows for an application's desktop entry: its name and an icon file.
struct ApplicationCard {
    std::string name;
    std::optional<std::filesystem::path> icon;
    bool operator==(const ApplicationCard&) const = default;
};

// The entry's Name in the messages locale (the file name without ".desktop" when it has none or cannot be read);
// the icon from an absolute Icon value, else "<Icon>.svg" or ".png" in an "icons" folder beside the entry or in
// the hicolor theme of the data folder above it.
ApplicationCard applicationCard(const std::filesystem::path& entryFile, const std::string& locale);

// Keeps desktop entries only (".desktop", any case), each file once by its normal form, in order.
std::vector<std::filesystem::path> uniqueApplicationEntries(const std::vector<std::filesystem::path>& files);
bool isApplicationEntry(const std::filesystem::path& file);

} // namespace quillora
