#include "conversion/chinese/trie.h"

#include "conversion/chinese/dict.h"
#include "conversion/chinese/dict_group.h"

#include <limits>

namespace quillora::chinese {

namespace {

constexpr std::uint32_t kNoValue = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoPage = std::numeric_limits<std::uint32_t>::max();
// Scalars end at U+10FFFF; an invalid byte b becomes the unit kInvalidByteBase + b.
constexpr char32_t kInvalidByteBase = 0x110000;
constexpr std::size_t kRootPageCount = (kInvalidByteBase + 0x100) >> 8;
constexpr int kUnitBits = 21;

// The unit at `pos` and its length in bytes.
inline char32_t decodeUnit(const char* data, std::size_t size, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(data[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
    }
    if (need != 0 && pos + need <= size) {
        bool valid = true;
        for (std::size_t i = 1; i < need; ++i) {
            const auto b = static_cast<unsigned char>(data[pos + i]);
            if ((b & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        const bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
        if (valid && !overlong && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            length = need;
            return cp;
        }
    }
    length = 1;
    return kInvalidByteBase + b0;
}

constexpr std::uint32_t kHasChildren = 1u << 31;
constexpr std::uint32_t kUnitMask = (1u << kUnitBits) - 1;

inline std::size_t edgeSlot(std::uint32_t parent, char32_t unit, int bits) {
    const std::uint64_t key = (static_cast<std::uint64_t>(parent) << kUnitBits) | unit;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

} // namespace

Trie::Trie() : nodes_{Node{kNoValue, 0, 0, 0}}, rootPageIndex_(kRootPageCount, kNoPage) {
    edgeBits_ = 10;
    edges_.assign(std::size_t{1} << edgeBits_, 0);
}

std::uint32_t Trie::rootChild(char32_t unit) const {
    const std::uint32_t page = rootPageIndex_[unit >> 8];
    return page == kNoPage ? 0 : rootPages_[(static_cast<std::size_t>(page) << 8) | (unit & 0xFF)];
}

std::uint32_t Trie::child(std::uint32_t node, char32_t unit) const {
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t slot = edgeSlot(node, unit, edgeBits_);; slot = (slot + 1) & mask) {
        const std::uint32_t found = edges_[slot];
        if (found == 0)
            return 0;
        const Node& candidate = nodes_[found];
        if (candidate.parent == node && (candidate.unit & kUnitMask) == unit)
            return found;
    }
}

std::uint32_t Trie::addChild(std::uint32_t node, char32_t unit) {
    const auto created = static_cast<std::uint32_t>(nodes_.size());
    if (node == 0) {
        std::uint32_t& page = rootPageIndex_[unit >> 8];
        if (page == kNoPage) {
            page = static_cast<std::uint32_t>(rootPages_.size() >> 8);
            rootPages_.resize(rootPages_.size() + 256, 0);
        }
        rootPages_[(static_cast<std::size_t>(page) << 8) | (unit & 0xFF)] = created;
    } else {
        // Linear probing stays short up to a load of 3/4.
        if ((edgeCount_ + 1) * 4 > edges_.size() * 3)
            rehashEdges(edgeBits_ + 1);
        const std::size_t mask = edges_.size() - 1;
        std::size_t slot = edgeSlot(node, unit, edgeBits_);
        while (edges_[slot] != 0)
            slot = (slot + 1) & mask;
        edges_[slot] = created;
        ++edgeCount_;
        nodes_[node].unit |= kHasChildren;
    }
    nodes_.push_back(Node{kNoValue, 0, node, static_cast<std::uint32_t>(unit)});
    return created;
}

void Trie::reserveForDictionaryText(std::size_t dictionaryBytes) {
    // Measured on the compiled-in dictionaries: about one edge below the root per 12 bytes of text, and
    // targets take somewhat less than half of the text.
    const std::size_t edges = dictionaryBytes / 10;
    nodes_.reserve(nodes_.size() + edges + edges / 8);
    values_.reserve(values_.size() + dictionaryBytes / 2);
    int bits = edgeBits_;
    while ((std::size_t{3} << bits) < (edgeCount_ + edges) * 4)
        ++bits;
    if (bits > edgeBits_)
        rehashEdges(bits);
}

void Trie::shrinkToFit() {
    nodes_.shrink_to_fit();
    values_.shrink_to_fit();
    rootPages_.shrink_to_fit();
    // The smallest table that keeps linear probing at a load of at most 3/4.
    int bits = 10;
    while ((std::size_t{3} << bits) < edgeCount_ * 4)
        ++bits;
    if (bits < edgeBits_)
        rehashEdges(bits);
}

void Trie::rehashEdges(int bits) {
    edgeBits_ = bits;
    edges_ = std::vector<std::uint32_t>(std::size_t{1} << edgeBits_, 0); // a fresh block: it may be smaller
    const std::size_t mask = edges_.size() - 1;
    for (std::uint32_t node = 1; node < nodes_.size(); ++node) {
        if (nodes_[node].parent == 0)
            continue;
        std::size_t slot = edgeSlot(nodes_[node].parent, nodes_[node].unit & kUnitMask, edgeBits_);
        while (edges_[slot] != 0)
            slot = (slot + 1) & mask;
        edges_[slot] = node;
    }
}

void Trie::addWord(std::string_view source, std::string_view target) {
    std::uint32_t node = 0;
    for (std::size_t pos = 0; pos < source.size();) {
        std::size_t length = 0;
        const char32_t unit = decodeUnit(source.data(), source.size(), pos, length);
        pos += length;
        const std::uint32_t next = node == 0 ? rootChild(unit) : child(node, unit);
        node = next != 0 ? next : addChild(node, unit);
    }
    // A replaced target stays in the value store unused; replacements are rare (a later dict's override).
    nodes_[node].valueOffset = static_cast<std::uint32_t>(values_.size());
    nodes_[node].valueLength = static_cast<std::uint32_t>(target.size());
    values_.append(target);
}

void Trie::loadDict(std::string_view dictionaryText) {
    forEachDictionaryTextEntry(
        dictionaryText,
        [](void* self, std::string_view source, std::string_view target) {
            static_cast<Trie*>(self)->addWord(source, target);
        },
        this);
}

void Trie::loadEntries(const std::vector<DictEntry>& entries) {
    for (const DictEntry& entry : entries)
        addWord(entry.source, entry.target);
}

void Trie::loadDictGroup(const DictGroup& group) {
    group.load(*this);
}

std::string Trie::convert(std::string_view text) const {
    std::string output;
    output.reserve(text.size() + text.size() / 8);
    convertAppending(text, output);
    return output;
}

void Trie::convertAppending(std::string_view text, std::string& output) const {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t copyFrom = 0;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t length = 0;
        const char32_t unit = decodeUnit(data, size, pos, length);
        std::uint32_t node = rootChild(unit);
        if (node == 0) {
            pos += length;
            continue;
        }
        std::size_t end = pos + length;
        std::uint32_t matched = nodes_[node].valueOffset != kNoValue ? node : 0;
        std::size_t matchedEnd = end;
        while ((nodes_[node].unit & kHasChildren) != 0 && end < size) {
            std::size_t nextLength = 0;
            const char32_t nextUnit = decodeUnit(data, size, end, nextLength);
            const std::uint32_t next = child(node, nextUnit);
            if (next == 0)
                break;
            node = next;
            end += nextLength;
            if (nodes_[node].valueOffset != kNoValue) {
                matched = node;
                matchedEnd = end;
            }
        }
        if (matched == 0) {
            pos += length;
            continue;
        }
        output.append(data + copyFrom, pos - copyFrom);
        output.append(values_.data() + nodes_[matched].valueOffset, nodes_[matched].valueLength);
        pos = matchedEnd;
        copyFrom = pos;
    }
    output.append(data + copyFrom, size - copyFrom);
}

} // namespace quillora::chinese
