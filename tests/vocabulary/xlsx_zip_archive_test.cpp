/*
 * These tests check the ZIP layer that workbooks pass through. They confirm the exact bytes and
 * CRC that createStoreArchive writes, and that extractEntries reads ordinary archives: comments,
 * backslash paths, directory entries, and an entry of exactly the cap. Hostile archives are built
 * field by field with buildZip, and each must fail with its own QuilloraError message, which
 * errorOf returns (empty on success). Truncated archives and several entries whose sum passes the
 * total budget must also fail.
 */
#include "vocabulary/xlsx_zip_archive.h"

#include "credentials/core/quillora_error.h"
#include "vocabulary/zip_builder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace zip = XlsxZipArchive;
using test::buildZip;
using test::RawZipEntry;

std::string errorOf(const std::string& archive) {
    try {
        zip::extractEntries(archive);
        return "";
    } catch (const QuilloraError& e) {
        return e.message();
    }
}

TEST(XlsxZip, WriterBytesAreFixedAndReadBack) {
    // 0x352441C2 is the standard CRC-32 of "abc". The check at offset 14 finds it stored
    // little-endian.
    EXPECT_EQ(zip::computeCRC32("abc"), 0x352441C2u);
    const std::string archive = zip::createStoreArchive({{"a.xml", "abc"}, {"xl/b.xml", ""}});
    // 30 + path + data per local header, 46 + path per central header, 22 for the end record.
    EXPECT_EQ(archive.size(), (30 + 5 + 3) + (30 + 8) + (46 + 5) + (46 + 8) + 22u);
    EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
    // Version 0x14 (20), then zero flags, method 0 (stored), and zero time and date.
    EXPECT_EQ(archive.substr(4, 10), std::string("\x14\0\0\0\0\0\0\0\0\0", 10)); // version, flags, method, time, date
    EXPECT_EQ(archive.substr(14, 4), "\xC2\x41\x24\x35");
    // The end record gives the central directory's size and offset.
    const std::size_t end = archive.size() - 22;
    // The directory size 0x69 = 105 = 51 + 54, and its offset 0x4C = 76 = 38 + 38.
    EXPECT_EQ(archive.substr(end + 12, 8), std::string("\x69\0\0\0\x4C\0\0\0", 8));
    const auto entries = zip::extractEntries(archive);
    EXPECT_EQ(entries, (zip::Entries{{"a.xml", "abc"}, {"xl/b.xml", ""}}));
}

TEST(XlsxZip, ReadsWhatOrdinaryArchivesHold) {
    // The backslashed path comes back with slashes. The "xl/" directory entry is listed as "xl"
    // with empty content. Method 0 gives the stored entry.
    const std::string withComment = buildZip(
        {{"xl\\worksheets\\sheet1.xml", "<x/>"}, {"xl/", "", 0}, {"s.xml", "stored", 0}}, std::string(100, 'c'));
    EXPECT_EQ(zip::extractEntries(withComment),
              (zip::Entries{{"s.xml", "stored"}, {"xl", ""}, {"xl/worksheets/sheet1.xml", "<x/>"}}));

    // An end-record signature inside the comment stands higher than the real record: it is the one found.
    const std::string plain = buildZip({{"a.xml", "A"}});
    const std::string twoEnds = buildZip({{"a.xml", "A"}}, "PK\x05\x06" + std::string(30, 'c'));
    // The fake signature begins right after the real 22-byte record, at plain.size(), so the
    // search takes the highest signature.
    EXPECT_EQ(zip::findEndOfCentralDirectoryOffset(twoEnds), plain.size());
    // Input shorter than an end record yields nullopt rather than an error.
    EXPECT_EQ(zip::findEndOfCentralDirectoryOffset("short"), std::nullopt);

    const std::string big(zip::kMaxEntryBytes, 'x');
    // An entry of exactly kMaxEntryBytes is accepted; the table below refuses one byte more.
    EXPECT_EQ(zip::extractEntries(buildZip({{"big.xml", big}})).at("big.xml").size(), zip::kMaxEntryBytes);
}

TEST(XlsxZip, HostileArchivesAreRefusedInBoundedMemory) {
    const std::string content = "<sheet>" + std::string(1000, 'a') + "</sheet>";
    const std::string deflated = test::rawDeflate(content);
    struct Case {
        const char* what;
        std::string archive;
        std::string message;
    };
    // 0xFFFFFFFE hits the size cap, while 0xFFFFFFFF is read as the ZIP64 marker. Flag bit 1 marks
    // encryption. The statuses -5 and -3 are zlib's Z_BUF_ERROR for a stream that ends early and
    // Z_DATA_ERROR for corrupt data. A declared size of 5000 exceeds the 1,015 bytes the stream
    // inflates to.
    const Case cases[] = {
        {"no end record", "not a zip at all, long enough to be searched", "Invalid ZIP archive: missing EOCD"},
        {"method 12", buildZip({{"a.xml", "x", 12, std::string("x")}}), "Unsupported ZIP compression method: 12"},
        {"entry past the cap", buildZip({{"a.xml", std::string(zip::kMaxEntryBytes + 1, 'x')}}),
         "Decompressed Excel entry exceeds maximum allowed size"},
        {"4 GiB declared", buildZip({{"a.xml", content, 8, deflated, 0xFFFFFFFE}}),
         "Decompressed Excel entry exceeds maximum allowed size"},
        {"ZIP64 marker", buildZip({{"a.xml", content, 8, deflated, 0xFFFFFFFF}}), "ZIP64 archives are not supported"},
        {"entries sharing one stream",
         buildZip(
             {{"a.xml", content}, {"b.xml", content, 8, {}, {}, {}, 0, 0}, {"c.xml", content, 8, {}, {}, {}, 0, 0}}),
         "Overlapping ZIP entries"},
        {"dot-dot name", buildZip({{"xl/../../etc/passwd", "x"}}), "Invalid entry filename in ZIP archive"},
        {"dot name", buildZip({{"./a.xml", "x"}}), "Invalid entry filename in ZIP archive"},
        {"NUL in name", buildZip({{std::string("a\0b.xml", 7), "x"}}), "Invalid entry filename in ZIP archive"},
        {"not UTF-8 name", buildZip({{"a\xFF.xml", "x"}}), "Invalid entry filename in ZIP archive"},
        {"encrypted", buildZip({{"a.xml", "x", 0, {}, {}, {}, 1}}), "Encrypted ZIP entries are not supported"},
        {"wrong CRC", buildZip({{"a.xml", content, 8, {}, {}, 0x12345678}}), "ZIP entry CRC does not match"},
        {"size larger than the stream", buildZip({{"a.xml", content, 8, deflated, 5000}}),
         "ZIP entry size does not match its header"},
        {"stored size differs", buildZip({{"a.xml", "abc", 0, std::string("abc"), 4}}),
         "ZIP entry size does not match its header"},
        {"truncated stream", buildZip({{"a.xml", content, 8, deflated.substr(0, deflated.size() / 2)}}),
         "Deflate decompression failed with status -5"},
        {"corrupt stream", buildZip({{"a.xml", content, 8, std::string("\xFF\xFF\xFF\xFF", 4)}}),
         "Deflate decompression failed with status -3"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(errorOf(test.archive), test.message);
    }

    // Truncations of a valid archive fail cleanly wherever they cut.
    const std::string valid = buildZip({{"a.xml", content}, {"b.xml", "stored", 0}});
    // A cut every 7 bytes covers the headers, the data, the directory and the end record. Each
    // prefix must give a non-empty message.
    for (std::size_t cut = 0; cut < valid.size(); cut += 7)
        EXPECT_NE(errorOf(valid.substr(0, cut)), "") << cut;
}

TEST(XlsxZip, ManyEntriesStopAtTheTotalBudget) {
    // Four different entries of 19 MiB each: each within the entry cap, together past the total.
    std::vector<RawZipEntry> entries;
    // Each entry holds 19 MiB of one repeated letter, so they differ. The sum, 76 MiB, must pass
    // the total budget.
    for (char c : std::string("abcd"))
        entries.push_back({std::string(1, c) + ".xml", std::string(19 << 20, c)});
    EXPECT_EQ(errorOf(buildZip(entries)), "Decompressed Excel entries exceed maximum allowed size");
}

} // namespace
} // namespace quillora
