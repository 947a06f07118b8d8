#pragma once

#include "conversion/chinese/dict_entry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::chinese {

struct DictGroup;

// A dictionary as a trie over Unicode scalars, applied by longest match.
//
// Nodes live in one array; the root's children are found through a paged table indexed by code point and
// every other edge through one open-addressing hash table of node numbers (a node records its parent and
// unit), so a conversion touches little memory per character and adding a word never moves existing nodes.
// Bytes that are not valid UTF-8 take part as units of their own, so they pass through a conversion
// unchanged.
//
// A finished trie can be written out as an image of those arrays and used again in place, without copying:
// the program's dictionary groups are built into it that way, so their tables are read-only pages of the
// binary of which only the ones a conversion touches become resident.
class Trie {
public:
    Trie();
    Trie(const Trie& other);
    Trie& operator=(const Trie& other);

    // The trie's arrays as one block, for `overImage` of the same build.
    std::string image() const;
    // A trie that looks words up in `image` itself, which must outlive it (static storage). Adding words to it
    // copies the tables first. Throws std::invalid_argument when `image` is not a trie image of this build.
    static std::shared_ptr<const Trie> overImage(std::string_view image);
    // Whether the trie reads an image rather than tables of its own.
    bool usesImage() const { return usesImage_; }

    // Sets the target of `source`, replacing an earlier one: a later entry wins.
    void addWord(std::string_view source, std::string_view target);
    void loadDict(std::string_view dictionaryText);
    void loadEntries(const std::vector<DictEntry>& entries);
    void loadDictGroup(const DictGroup& group);
    // Sizes the tables for about `dictionaryBytes` of dictionary text, so loading it does not regrow them.
    void reserveForDictionaryText(std::size_t dictionaryBytes);
    // Gives back what that estimate reserved beyond the words loaded (about a third of the tables): a finished
    // trie is kept for the life of the process. Adding words afterwards still works, growing as it goes.
    void shrinkToFit();

    // Replaces, left to right, the longest source that starts at each position; text without a match and the
    // replacements themselves are never looked at again.
    std::string convert(std::string_view text) const;
    void convertAppending(std::string_view text, std::string& output) const;

private:
    struct Node {
        std::uint32_t valueOffset;
        std::uint32_t valueLength;
        std::uint32_t parent;
        std::uint32_t unit; // the unit of the edge from the parent, plus kHasChildren
    };

    // A trie with no tables of its own yet, for `overImage`.
    struct OverImage {};
    explicit Trie(OverImage) {}

    // Where lookups read: the vectors below, or an image.
    struct Tables {
        const Node* nodes = nullptr;
        const char* values = nullptr;
        const std::uint32_t* rootPageIndex = nullptr;
        const std::uint32_t* rootPages = nullptr;
        const std::uint32_t* edges = nullptr;
        std::size_t edgeMask = 0;
    };

    // Copies an image's tables into the vectors, before a change.
    void copyImageTables();
    // Points the lookups at the vectors again: every change of them may have moved their storage.
    void readOwnTables();

    std::uint32_t rootChild(char32_t unit) const;
    std::uint32_t child(std::uint32_t node, char32_t unit) const;
    std::uint32_t addChild(std::uint32_t node, char32_t unit);
    void rehashEdges(int bits);

    std::vector<Node> nodes_;
    std::string values_;
    std::vector<std::uint32_t> rootPageIndex_; // page of the root table per 256 code points, or kNoPage
    std::vector<std::uint32_t> rootPages_;     // child node per code point; 0 means none (0 is the root)
    std::vector<std::uint32_t> edges_;         // child node per slot, hashed by (parent, unit); 0 marks a free slot
    std::size_t edgeCount_ = 0;
    int edgeBits_ = 0;
    Tables tables_;
    bool usesImage_ = false;
    std::string_view image_;
};

} // namespace quillora::chinese
