/*
 * Maps UTF-8 source strings to targets in a prefix tree and rewrites text by longest match. Nodes
 * sit in one array with node 0 as the root. The root's children are reached through a two-level
 * page table indexed by unit, and deeper children through an open-addressing hash table of node
 * numbers keyed by parent and unit. Targets share one byte store. Lookups read only tables_, which
 * points either into the owned vectors, renewed by readOwnTables after every change, or into a
 * read-only image from overImage. Each mutator first copies an image into owned vectors.
 */
#include "conversion/chinese/trie.h"

#include "conversion/chinese/dict.h"
#include "conversion/chinese/dict_group.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quillora::chinese {

namespace {

constexpr std::uint32_t kNoValue = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoPage = std::numeric_limits<std::uint32_t>::max();
// Scalars end at U+10FFFF; an invalid byte b becomes the unit kInvalidByteBase + b.
constexpr char32_t kInvalidByteBase = 0x110000;
// Enough 256-slot pages for every scalar and the 256 invalid-byte units: (0x110000 + 0x100) >> 8
// gives 4353.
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
    // Leads 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    // Continuation bytes and leads above 0xF4 leave need at 0 and fall to the invalid case.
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
            // For E2 82 AC, cp starts at 2, becomes 0x82 and then 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        const bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
        if (valid && !overlong && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            length = need;
            return cp;
        }
    }
    // Only the lead byte is consumed, so the bytes after it are decoded afresh. A sequence cut off
    // by the end of the text also lands here.
    length = 1;
    return kInvalidByteBase + b0;
}

// The top bit of Node::unit, set on a non-root node once it gets a child; unit comparisons
// therefore mask with kUnitMask.
constexpr std::uint32_t kHasChildren = 1u << 31;
constexpr std::uint32_t kUnitMask = (1u << kUnitBits) - 1;

inline std::size_t edgeSlot(std::uint32_t parent, char32_t unit, int bits) {
    // Fibonacci hashing: the (parent, unit) key times the 64-bit golden-ratio constant, keeping
    // the top `bits` bits as a slot below 2^bits.
    const std::uint64_t key = (static_cast<std::uint64_t>(parent) << kUnitBits) | unit;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

// An image: this header, then the nodes, the root page index, the root pages, the edge slots and the values,
// each starting at a multiple of kImageAlignment from the image's start.
struct ImageHeader {
    std::uint32_t magic;
    std::uint32_t nodeCount;
    std::uint32_t valueBytes;
    std::uint32_t rootPageSlots;
    std::uint32_t edgeBits;
    std::uint32_t edgeCount;
    std::uint32_t rootPageCount;
    std::uint32_t nodeBytes;
};
// Changes with the layout, so an image of another layout is refused.
constexpr std::uint32_t kImageMagic = 0x51545201;
// Each array starts on this boundary, so when the image's start is aligned, as overImage checks,
// the arrays can be read in place.
constexpr std::size_t kImageAlignment = 16;

constexpr std::size_t alignedUp(std::size_t offset) {
    return (offset + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
}

// The offsets of the image's five arrays and its total size.
struct ImageLayout {
    std::size_t nodes, rootPageIndex, rootPages, edges, values, end;

    // Derived from the header alone, so image() and overImage agree. The edge table always has
    // 2^edgeBits slots, and the values end the image unpadded.
    explicit ImageLayout(const ImageHeader& header) {
        nodes = alignedUp(sizeof(ImageHeader));
        rootPageIndex = alignedUp(nodes + std::size_t{header.nodeCount} * header.nodeBytes);
        rootPages = alignedUp(rootPageIndex + std::size_t{header.rootPageCount} * sizeof(std::uint32_t));
        edges = alignedUp(rootPages + std::size_t{header.rootPageSlots} * sizeof(std::uint32_t));
        values = alignedUp(edges + (std::size_t{1} << header.edgeBits) * sizeof(std::uint32_t));
        end = values + header.valueBytes;
    }
};

template <typename T> void appendArray(std::string& image, std::size_t offset, const T* data, std::size_t count) {
    image.resize(offset, '\0');
    image.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

template <typename T>
void copyArray(std::string_view image, std::size_t offset, std::size_t count, std::vector<T>& to) {
    to.resize(count);
    std::memcpy(to.data(), image.data() + offset, count * sizeof(T));
}

} // namespace

// An edge slot of 0 is empty, and rootChild returns 0 for none. This works because node 0, the
// root, is never anyone's child. The edge table starts at 2^10 slots.
Trie::Trie() : nodes_{Node{kNoValue, 0, 0, 0}}, rootPageIndex_(kRootPageCount, kNoPage) {
    edgeBits_ = 10;
    edges_.assign(std::size_t{1} << edgeBits_, 0);
    readOwnTables();
}

Trie::Trie(const Trie& other)
    : nodes_(other.nodes_), values_(other.values_), rootPageIndex_(other.rootPageIndex_), rootPages_(other.rootPages_),
      edges_(other.edges_), edgeCount_(other.edgeCount_), edgeBits_(other.edgeBits_), tables_(other.tables_),
      usesImage_(other.usesImage_), image_(other.image_) {
    // An image-backed copy keeps tables_ pointing into the same image; an owning copy must repoint
    // them at its own vectors.
    if (!usesImage_)
        readOwnTables();
}

Trie& Trie::operator=(const Trie& other) {
    if (this != &other) {
        Trie copy(other);
        nodes_ = std::move(copy.nodes_);
        values_ = std::move(copy.values_);
        rootPageIndex_ = std::move(copy.rootPageIndex_);
        rootPages_ = std::move(copy.rootPages_);
        edges_ = std::move(copy.edges_);
        edgeCount_ = copy.edgeCount_;
        edgeBits_ = copy.edgeBits_;
        usesImage_ = copy.usesImage_;
        image_ = copy.image_;
        tables_ = copy.tables_;
        if (!usesImage_)
            readOwnTables();
    }
    return *this;
}

std::string Trie::image() const {
    if (usesImage_) // an image of an image is the image
        return std::string(image_);
    // Only an owning trie gets here. The header records node size and root page count so that
    // overImage can refuse an image laid out by another build.
    ImageHeader header{};
    header.magic = kImageMagic;
    header.nodeCount = static_cast<std::uint32_t>(nodes_.size());
    header.valueBytes = static_cast<std::uint32_t>(values_.size());
    header.rootPageSlots = static_cast<std::uint32_t>(rootPages_.size());
    header.edgeBits = static_cast<std::uint32_t>(edgeBits_);
    header.edgeCount = static_cast<std::uint32_t>(edgeCount_);
    header.rootPageCount = static_cast<std::uint32_t>(rootPageIndex_.size());
    header.nodeBytes = sizeof(Node);
    const ImageLayout layout(header);
    std::string image;
    image.reserve(layout.end);
    appendArray(image, 0, &header, 1);
    appendArray(image, layout.nodes, nodes_.data(), nodes_.size());
    appendArray(image, layout.rootPageIndex, rootPageIndex_.data(), rootPageIndex_.size());
    appendArray(image, layout.rootPages, rootPages_.data(), rootPages_.size());
    appendArray(image, layout.edges, edges_.data(), edges_.size());
    appendArray(image, layout.values, values_.data(), values_.size());
    return image;
}

std::shared_ptr<const Trie> Trie::overImage(std::string_view image) {
    ImageHeader header{};
    // Node alignment is required because the nodes are read in place.
    if (image.size() < sizeof header || reinterpret_cast<std::uintptr_t>(image.data()) % alignof(Node) != 0)
        throw std::invalid_argument("not a trie image: too short or misaligned");
    std::memcpy(&header, image.data(), sizeof header);
    // Checks the layout fields against this build and requires a root node, 10 to 31 edge bits and
    // whole 256-slot root pages.
    if (header.magic != kImageMagic || header.nodeBytes != sizeof(Node) || header.rootPageCount != kRootPageCount ||
        header.nodeCount == 0 || header.edgeBits < 10 || header.edgeBits > 31 || header.rootPageSlots % 256 != 0)
        throw std::invalid_argument("not a trie image of this build");
    const ImageLayout layout(header);
    if (layout.end != image.size())
        throw std::invalid_argument("not a trie image: its size does not match its header");
    std::shared_ptr<Trie> trie(new Trie(OverImage{}));
    trie->edgeBits_ = static_cast<int>(header.edgeBits);
    trie->edgeCount_ = header.edgeCount;
    trie->usesImage_ = true;
    trie->image_ = image;
    const char* base = image.data();
    trie->tables_ = Tables{reinterpret_cast<const Node*>(base + layout.nodes),
                           base + layout.values,
                           reinterpret_cast<const std::uint32_t*>(base + layout.rootPageIndex),
                           reinterpret_cast<const std::uint32_t*>(base + layout.rootPages),
                           reinterpret_cast<const std::uint32_t*>(base + layout.edges),
                           (std::size_t{1} << header.edgeBits) - 1};
    return trie;
}

void Trie::copyImageTables() {
    // Does nothing for an owning trie. Otherwise it copies every array out of the image, so later
    // mutations have vectors to grow, and then drops the image.
    if (!usesImage_)
        return;
    ImageHeader header{};
    std::memcpy(&header, image_.data(), sizeof header);
    const ImageLayout layout(header);
    copyArray(image_, layout.nodes, header.nodeCount, nodes_);
    copyArray(image_, layout.rootPageIndex, header.rootPageCount, rootPageIndex_);
    copyArray(image_, layout.rootPages, header.rootPageSlots, rootPages_);
    copyArray(image_, layout.edges, std::size_t{1} << header.edgeBits, edges_);
    values_.assign(image_.data() + layout.values, header.valueBytes);
    usesImage_ = false;
    image_ = {};
    readOwnTables();
}

void Trie::readOwnTables() {
    // Must follow any change that can reallocate a vector. The mask relies on the edge table's
    // size being a power of two.
    tables_ = Tables{nodes_.data(),     values_.data(), rootPageIndex_.data(),
                     rootPages_.data(), edges_.data(),  edges_.size() - 1};
}

std::uint32_t Trie::rootChild(char32_t unit) const {
    // Unit 0x20AC reads page index entry 0x20, then slot 0xAC of that page; an absent page means
    // no child.
    const std::uint32_t page = tables_.rootPageIndex[unit >> 8];
    return page == kNoPage ? 0 : tables_.rootPages[(static_cast<std::size_t>(page) << 8) | (unit & 0xFF)];
}

std::uint32_t Trie::child(std::uint32_t node, char32_t unit) const {
    const std::size_t mask = tables_.edgeMask;
    // Probes from the hashed slot until an empty slot, which always comes because the load stays
    // at most 3/4. A slot holds only a node number, so parent and unit are checked on the node
    // itself.
    for (std::size_t slot = edgeSlot(node, unit, edgeBits_);; slot = (slot + 1) & mask) {
        const std::uint32_t found = tables_.edges[slot];
        if (found == 0)
            return 0;
        const Node& candidate = tables_.nodes[found];
        if (candidate.parent == node && (candidate.unit & kUnitMask) == unit)
            return found;
    }
}

std::uint32_t Trie::addChild(std::uint32_t node, char32_t unit) {
    // The new node's number is the current size. The node is pushed only after its edge is placed,
    // so a rehash here does not yet see it, and it is inserted at the new width.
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
        // With 1024 slots, the 769th edge gives 3076 > 3072, so the table was doubled to 2048 just
        // above before a slot is chosen.
        const std::size_t mask = edges_.size() - 1;
        std::size_t slot = edgeSlot(node, unit, edgeBits_);
        while (edges_[slot] != 0)
            slot = (slot + 1) & mask;
        edges_[slot] = created;
        ++edgeCount_;
        nodes_[node].unit |= kHasChildren;
    }
    nodes_.push_back(Node{kNoValue, 0, node, static_cast<std::uint32_t>(unit)});
    readOwnTables();
    return created;
}

void Trie::reserveForDictionaryText(std::size_t dictionaryBytes) {
    copyImageTables();
    // Measured on the compiled-in dictionaries: about one edge below the root per 12 bytes of text, and
    // targets take somewhat less than half of the text.
    const std::size_t edges = dictionaryBytes / 10;
    // One edge per 10 bytes leaves headroom over the measured 12, plus an eighth more nodes. For
    // 120000 bytes this reserves 13500 nodes and 60000 value bytes.
    nodes_.reserve(nodes_.size() + edges + edges / 8);
    values_.reserve(values_.size() + dictionaryBytes / 2);
    // Grows until 3 * 2^bits covers four times the edges: 120000 bytes on an empty trie need
    // 48000, reached at 14 bits (49152). The table only grows here.
    int bits = edgeBits_;
    while ((std::size_t{3} << bits) < (edgeCount_ + edges) * 4)
        ++bits;
    if (bits > edgeBits_)
        rehashEdges(bits);
    readOwnTables();
}

void Trie::shrinkToFit() {
    if (usesImage_) // an image holds nothing spare
        return;
    nodes_.shrink_to_fit();
    values_.shrink_to_fit();
    rootPages_.shrink_to_fit();
    // The smallest table that keeps linear probing at a load of at most 3/4.
    int bits = 10;
    while ((std::size_t{3} << bits) < edgeCount_ * 4)
        ++bits;
    // 768 edges stay at 10 bits, since 3072 is not below 3072, while 769 need 11. The table is
    // rehashed only if that width is smaller.
    if (bits < edgeBits_)
        rehashEdges(bits);
    readOwnTables();
}

void Trie::rehashEdges(int bits) {
    edgeBits_ = bits;
    edges_ = std::vector<std::uint32_t>(std::size_t{1} << edgeBits_, 0); // a fresh block: it may be smaller
    const std::size_t mask = edges_.size() - 1;
    // Root children live in the page table and node 0 is the root, so only nodes with a non-root
    // parent are reinserted. Callers pick a width that leaves empty slots.
    for (std::uint32_t node = 1; node < nodes_.size(); ++node) {
        if (nodes_[node].parent == 0)
            continue;
        std::size_t slot = edgeSlot(nodes_[node].parent, nodes_[node].unit & kUnitMask, edgeBits_);
        while (edges_[slot] != 0)
            slot = (slot + 1) & mask;
        edges_[slot] = node;
    }
    readOwnTables();
}

void Trie::addWord(std::string_view source, std::string_view target) {
    copyImageTables();
    std::uint32_t node = 0;
    for (std::size_t pos = 0; pos < source.size();) {
        std::size_t length = 0;
        const char32_t unit = decodeUnit(source.data(), source.size(), pos, length);
        pos += length;
        const std::uint32_t next = node == 0 ? rootChild(unit) : child(node, unit);
        // Invalid bytes decode to the same units here as in conversion, so sources holding them
        // match byte for byte.
        node = next != 0 ? next : addChild(node, unit);
    }
    // A replaced target stays in the value store unused; replacements are rare (a later dict's override).
    nodes_[node].valueOffset = static_cast<std::uint32_t>(values_.size());
    nodes_[node].valueLength = static_cast<std::uint32_t>(target.size());
    values_.append(target);
    readOwnTables();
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
    // Greedy longest match: with "ab"→"X" and "abc"→"Y", the text "abd" becomes "X" then "d", and
    // "abcd" becomes "Y" then "d". Unmatched units stay in the range starting at copyFrom, which
    // is copied in bulk before the next target or at the end.
    while (pos < size) {
        std::size_t length = 0;
        const char32_t unit = decodeUnit(data, size, pos, length);
        std::uint32_t node = rootChild(unit);
        if (node == 0) {
            pos += length;
            continue;
        }
        std::size_t end = pos + length;
        std::uint32_t matched = tables_.nodes[node].valueOffset != kNoValue ? node : 0;
        std::size_t matchedEnd = end;
        // The walk stops at a node without children, at the end of the text or at a missing edge.
        // Units walked past the last value are scanned again from matchedEnd.
        while ((tables_.nodes[node].unit & kHasChildren) != 0 && end < size) {
            std::size_t nextLength = 0;
            const char32_t nextUnit = decodeUnit(data, size, end, nextLength);
            const std::uint32_t next = child(node, nextUnit);
            if (next == 0)
                break;
            node = next;
            end += nextLength;
            if (tables_.nodes[node].valueOffset != kNoValue) {
                matched = node;
                matchedEnd = end;
            }
        }
        // A prefix without any target, such as "a" with only "ab" known, advances by one unit
        // only.
        if (matched == 0) {
            pos += length;
            continue;
        }
        output.append(data + copyFrom, pos - copyFrom);
        output.append(tables_.values + tables_.nodes[matched].valueOffset, tables_.nodes[matched].valueLength);
        pos = matchedEnd;
        copyFrom = pos;
    }
    output.append(data + copyFrom, size - copyFrom);
}

} // namespace quillora::chinese
