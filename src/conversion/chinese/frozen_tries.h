#pragma once

#include <string_view>

namespace quillora::chinese {

// The trie image (Trie::image) the build made of the compiled-in dictionary group named `key`
// (DictGroup::compiledInKey), in the program's read-only data; empty when the build made none.
std::string_view frozenTrieImage(std::string_view key);
// Every image, as one block.
std::string_view frozenTrieImages();

} // namespace quillora::chinese
